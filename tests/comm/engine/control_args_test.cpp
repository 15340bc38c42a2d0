#include <gtest/gtest.h>

#include "comm/engine/control_engine.h"

namespace qx {
namespace {

TEST(ControlArgsTest, RoundTripKeepsCommasInThePath) {
    ControlArgs in;
    in.ini = "/tmp/a,b/qx.ini";
    in.section = "SECS";
    in.acbu = reinterpret_cast<acb*>(0x1234);
    in.qr = reinterpret_cast<QueueObject*>(0xABCDEF0123);
    in.qs = reinterpret_cast<QueueObject*>(0x10);
    in.qc = reinterpret_cast<QueueObject*>(0x20);
    in.fnctrcud = 0xFFFFFFFFFFFFFFFFull;
    const std::string line = FormatControlArgs(in);
    EXPECT_NE(line.find(",000000abcdef0123,"), std::string::npos);

    ControlArgs out;
    ASSERT_EQ(ParseControlArgs(line.c_str(), out), 0);
    EXPECT_EQ(out.ini, in.ini);
    EXPECT_EQ(out.section, in.section);
    EXPECT_EQ(out.acbu, in.acbu);
    EXPECT_EQ(out.qr, in.qr);
    EXPECT_EQ(out.qs, in.qs);
    EXPECT_EQ(out.qc, in.qc);
    EXPECT_EQ(out.fnctrc, nullptr);
    EXPECT_EQ(out.fnctrcud, in.fnctrcud);
}

TEST(ControlArgsTest, MalformedLinesAreRefused) {
    const char* lines[] = {
        "",
        "ini,SECS,1,2,3,4,5",                    // one field short
        "ini,SECS,1,2,3,4,5,xyz",                // not hexadecimal
        "SECS,1,2,3,4,5,6",                      // no section
        "ini,SECS,1,2,3,4,5,11112222333344445",  // too long
    };
    for (const char* l : lines) {
        SCOPED_TRACE(l);
        ControlArgs out;
        EXPECT_EQ(ParseControlArgs(l, out), -22);
    }
    ControlArgs out;
    EXPECT_EQ(ParseControlArgs(nullptr, out), -22);
    EXPECT_EQ(QXSContThreadEntry("bad"), -22);
}

}  // namespace
}  // namespace qx
