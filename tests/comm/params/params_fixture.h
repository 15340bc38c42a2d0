// A temporary directory holding the INI files of one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/params/qxslib.h"
#include "util/base/result.h"

namespace qx {

// ParamsTest gives each test its own directory under the system temp directory, named from the
// process id and test name, with test.ini inside; a_ is a new acb for every test.
class ParamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qx_params_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ini_ = (dir_ / "test.ini").string();
    }
    void TearDown() override {
        a_->Reset();
        std::filesystem::remove_all(dir_);
    }

    void Write(const std::string& text) {
        // The file is truncated, so each Write replaces the whole text and a later load or reload
        // sees only the new keys.
        std::ofstream out(ini_, std::ios::trunc);
        out << text;
    }
    // Writes the file and loads section `section` from it; expects success.
    void Load(const std::string& text, const char* section = "QXS") {
        Write(text);
        ASSERT_EQ(QXSLibLoadParams(a_.get(), ini_.c_str(), section), 0);
    }
    // Only the first ndev entries are in use; devid itself is sized by xdev, for example 16
    // entries with ndev 0 for the defaults.
    std::vector<int> Devids() const {
        return std::vector<int>(a_->devid.begin(), a_->devid.begin() + a_->ndev);
    }

    std::unique_ptr<acb> a_ = std::make_unique<acb>();
    std::filesystem::path dir_;
    std::string ini_;
};

}  // namespace qx
