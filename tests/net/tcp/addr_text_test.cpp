/*
 * Tests the conversion of IPv6 and IPv4 addresses between text and bytes, checking the bytes
 * against inet_pton and the text output against a canonical form. It also checks that malformed
 * texts are rejected with kInvalid, and that foreign error numbers map to errno values and back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "net/tcp/net_errno.h"
#include "net/tcp/socket.h"
#include "util/base/result.h"

namespace qx {
namespace {

TEST(AddrText, IPv6RoundTrip) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"2001:db8::8a2e:370:7334", "2001:db8::8a2e:370:7334"},
        {"::1", "::1"},
        {"::", "::"},
        {"fe80::", "fe80::"},
        {"1:0:0:2:0:0:0:3", "1::2:0:0:0:3"},  // the first run of zeros is the one shortened
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"ABCD:0:0:0:0:0:0:1", "abcd::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        unsigned char addr[16];
        // The bytes from QXNTextToAddr must match the bytes from inet_pton for the same text.
        ASSERT_EQ(QXNTextToAddr(AF_INET6, c.in, addr), kOk);
        unsigned char sys[16];
        ASSERT_EQ(inet_pton(AF_INET6, c.in, sys), 1);
        EXPECT_EQ(std::memcmp(addr, sys, 16), 0);  // eight groups in network order
        char text[64];
        // The return value is the length of the text written, without its NUL.
        EXPECT_EQ(QXNAddrToText(AF_INET6, addr, text, sizeof text),
                  static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(text, c.out);
    }
}

TEST(AddrText, IPv4AndMalformedTexts) {
    unsigned char v4[4];
    ASSERT_EQ(QXNTextToAddr(AF_INET, "192.168.10.254", v4), kOk);
    char text[20];
    EXPECT_EQ(QXNAddrToText(AF_INET, v4, text, sizeof text), 14);
    EXPECT_STREQ(text, "192.168.10.254");
    // The 14 characters and the NUL do not fit in 5 bytes, so the call returns kInvalid.
    EXPECT_EQ(QXNAddrToText(AF_INET, v4, text, 5), kInvalid);  // does not fit

    unsigned char addr[16];
    // The rejected texts are: two "::", seven groups, nine groups, a five-digit group, a non-hex
    // digit, a trailing colon, and "::" where eight groups are already given.
    for (const char* bad : {"1::2::3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "12345::", "g::1",
                            "1:", "1:2:3:4:5:6:7::8"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(QXNTextToAddr(AF_INET6, bad, addr), kInvalid);
    }
    for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(QXNTextToAddr(AF_INET, bad, v4), kInvalid);
    }
}

TEST(NetErrno, ForeignNumbersMapOnce) {
    EXPECT_EQ(NetErrnoFromForeign(10054), ECONNRESET);
    EXPECT_EQ(NetErrnoFromForeign(10048), EADDRINUSE);
    EXPECT_EQ(NetErrnoFromForeign(10061), ECONNREFUSED);
    // A number with no mapping gives 0.
    EXPECT_EQ(NetErrnoFromForeign(12345), 0);
    // The mapping also runs the other way, from errno to the foreign number.
    EXPECT_EQ(NetErrnoToForeign(ECONNRESET), 10054);
}

}  // namespace
}  // namespace qx
