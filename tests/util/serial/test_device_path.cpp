/*
 * Checks SerialDevicePath: COMn in any letter case maps to /dev/ttyS(n - 1), names under /dev pass
 * through, and other names get /dev/ prepended, including COM0 and non-numeric COM names. An empty
 * name stays empty.
 */
#include <gtest/gtest.h>

#include "util/serial/device_path.h"

namespace qx {
namespace {

TEST(SerialDevicePath, MapsNames) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"ttyUSB1", "/dev/ttyUSB1"},
        {"COM0", "/dev/COM0"},
        {"COMx", "/dev/COMx"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SerialDevicePath(c.name), c.path);
    }
}

}  // namespace
}  // namespace qx
