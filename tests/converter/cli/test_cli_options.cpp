// Command line of the console program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/cli/cli_options.h"
#include "converter/cli/console_output.h"
#include "converter/core/qxsconv.h"

namespace qx::cli {
namespace {

CliOptions Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "brevonix-cli");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CliOptions, ValuesSwitchesAndRejections) {
    const std::string longIni(300, 'a');
    const std::string longSection(40, 's');
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::string ini, secs, hsms;
        int display;
        std::size_t errors;
    };
    const Case cases[] = {
        {"defaults", {}, "", "", "", 0, 0},
        {"values",
         {"+i", "a.ini", "+s", "S1", "+h", "H1", "+S", "w.ini"},
         "a.ini",
         "S1",
         "H1",
         0,
         0},
        {"display switches",
         {"-l", "--hex", "-n"},
         "",
         "",
         "",
         kConvListDisplay | kConvHexDisplay | kConvNoTypeCheck,
         0},
        {"option without value", {"-l", "+i"}, "", "", "", kConvListDisplay, 1},
        {"over-long ini", {"+i", longIni.c_str()}, "", "", "", 0, 1},
        {"over-long section", {"+h", longSection.c_str()}, "", "", "", 0, 1},
        {"unknown", {"--what"}, "", "", "", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliOptions o = Parse(c.args);
        EXPECT_EQ(o.ini, c.ini);
        EXPECT_EQ(o.secs, c.secs);
        EXPECT_EQ(o.hsms, c.hsms);
        EXPECT_EQ(o.display, c.display);
        EXPECT_EQ(o.errors.size(), c.errors);
    }
    EXPECT_TRUE(Parse({"-h"}).usage);
    EXPECT_TRUE(Parse({"--help"}).usage);
    EXPECT_TRUE(Parse({"--version"}).version);
}

TEST(ConsoleOutput, PanePrefixAndLineEnd) {
    EXPECT_EQ(PaneLine(0, "abc\r\n"), "SECS| abc");
    EXPECT_EQ(PaneLine(0x80, "x\n"), "HSMS| x");
    EXPECT_EQ(UsageText("prog").rfind("Usage: prog [options]", 0), 0u);
}

}  // namespace
}  // namespace qx::cli
