/*
 * Checks the text for a known result code, the generic "error" for an unknown code, and what
 * TimeoutCode returns for 2.
 */
#include "util/base/result.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(Result, NamesKnownAndUnknownCodes) {
    EXPECT_EQ(std::string_view(qx::ResultName(qx::kT3Timeout)), "T3 timeout");
    EXPECT_EQ(std::string_view(qx::ResultName(-12345)), "error");
    EXPECT_EQ(qx::TimeoutCode(2), qx::kT2Timeout);
}
