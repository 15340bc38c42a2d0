// A temporary folder for definition files, removed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/mdmssg/md_table_set.h"

namespace qx::test {

class DefinitionFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mdmssg-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Loads text written to a file of that name.
    int Load(MdTableSet& set, const std::string& name, const std::string& text, int flags = 0,
             MdConnectionInfo conn = {}) {
        return set.Load(flags, conn, Write(name, text));
    }

    std::string dir_;
};

inline std::string NameOf(const char (&field)[kMdNameSize]) {
    return std::string(MdName(field));
}

}  // namespace qx::test
