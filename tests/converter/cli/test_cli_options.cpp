// Command line of the console program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/cli/cli_options.h"
#include "converter/cli/console_output.h"
#include "converter/core/pane_buffer.h"
#include "converter/core/qxsconv.h"

namespace qx::cli {
namespace {

// A program name is put first because ParseCommandLine reads argc and argv as main receives them,
// skipping argv[0].
CliOptions Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "brevonix-cli");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// +i, +s, +h and +S take a value, and -l, --hex and -n OR their flags into display; a missing
// value, a 300-character ini path, a 40-character section or an unknown option each add one error
// and leave the field empty.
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
    // Pane 0 gets the SECS prefix and pane 0x80 the HSMS one, and a trailing CR LF or LF is
    // dropped.
    EXPECT_EQ(PaneLine(0, "abc\r\n"), "SECS| abc");
    EXPECT_EQ(PaneLine(0x80, "x\n"), "HSMS| x");
    EXPECT_EQ(UsageText("prog").rfind("Usage: prog [options]", 0), 0u);
}

// Output that nobody reads (a full pipe) must not hold the converter's
// threads: the lines beyond the buffer are dropped behind one marker, and
// what is written keeps its order.
TEST(ConsoleOutput, WriterNeverWaitsForAStuckOutput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    // Three times what the pane buffer holds, far more than the pipe can take before anyone reads
    // it.
    const int total = static_cast<int>(conv::PaneBuffer::kMaxLines) * 3;
    {
        ConsoleWriter writer(out);
        // Far more than the pipe and the buffer hold; returns without a reader.
        for (int i = 0; i < total; ++i) writer.Put("SECS| line " + std::to_string(i) + "\n");
        // Now read everything while the writer ends.
        std::string text;
        std::thread reader([&] {
            char chunk[65536];
            for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
        });
        // Flush must return true once what was kept has been written, within the limit it is
        // given.
        EXPECT_TRUE(writer.Flush(30000));
        std::fclose(out);  // the reader sees the end
        reader.join();

        std::istringstream in(text);
        int next = 0;
        int shown = 0;
        long dropped = 0;
        for (std::string line; std::getline(in, line);) {
            // A marker line reads "... N lines not shown ...", and stol takes N from after the
            // four-character prefix.
            if (line.rfind("... ", 0) == 0) {
                EXPECT_NE(line.find(" lines not shown ..."), std::string::npos) << line;
                dropped += std::stol(line.substr(4));
                continue;
            }
            // Each shown line ends in its number; numbers must rise, so order is kept, and shown
            // plus dropped must equal total.
            const int n = std::stoi(line.substr(line.rfind(' ') + 1));
            EXPECT_GE(n, next) << line;
            next = n + 1;
            ++shown;
        }
        EXPECT_GT(dropped, 0);
        EXPECT_EQ(shown + dropped, total);
    }
    ::close(fds[0]);
}

}  // namespace
}  // namespace qx::cli
