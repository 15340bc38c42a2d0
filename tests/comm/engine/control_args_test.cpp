#include <gtest/gtest.h>

#include "comm/api/engine_entry.h"

namespace qx {
namespace {

// The open's trace shows the start record as one line; commas in the path stay.
TEST(EngineStartTest, TraceTextKeepsItsForm) {
    EngineStart in;
    in.ini = "/tmp/a,b/qx.ini";
    in.section = "SECS";
    in.acbu = reinterpret_cast<acb*>(0x1234);
    in.qr = reinterpret_cast<QueueObject*>(0xABCDEF0123);
    in.qs = reinterpret_cast<QueueObject*>(0x10);
    in.qc = reinterpret_cast<QueueObject*>(0x20);
    in.fnctrcud = 0xFFFFFFFFFFFFFFFFull;
    EXPECT_EQ(EngineStartText(in),
              "/tmp/a,b/qx.ini,SECS,0000000000001234,000000abcdef0123,0000000000000010,"
              "0000000000000020,0000000000000000,ffffffffffffffff");
}
}  // namespace
}  // namespace qx
