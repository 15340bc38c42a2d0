// A connection block with an open communication trace in a scratch directory;
// records are written with ATTR 0, so each file line is the record mark and
// the text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/block/acb.h"
#include "util/trace/trace.h"

namespace qx::test {

class TraceFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/commtrace_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        a_.EditSettings([&](AcbSettings& cfg) {
            cfg.trctlevel = 30;
            cfg.trcttype = 0x0001;
            cfg.inter3 = 60;
            cfg.t5 = 10;
        });
        std::strcpy(a_.sdevice, "/dev/ttyS0");
        a_.sd = 3;
        ASSERT_EQ(a_.trclock.Init(), 0);
        OpenTrace(a_.trct, "t.trc", 30);
    }
    void TearDown() override {
        QXWTraceClose(&a_.trct);
        QXWTraceClose(&a_.trce);
        std::filesystem::remove_all(dir_);
    }

    void OpenTrace(TraceContext& ctx, const char* name, int level) {
        QXWTraceSetDefaults(dir_.c_str(), kTraceOutFile, 0, level, 0);
        ASSERT_EQ(QXWTraceOpen(&ctx, kTraceModeNoHeader, name, "test", 0), 0);
        QXWTraceSet(&ctx, kTraceOutFile, 0, level, 0);
    }

    // Lines of a trace file without their record mark.
    std::vector<std::string> Lines(const char* name = "t.trc") const {
        std::ifstream in(dir_ + "/" + name);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l.empty() ? l : l.substr(1));
        return lines;
    }

    std::string dir_;
    acb a_{};
};

}  // namespace qx::test
