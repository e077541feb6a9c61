// Everything the host prints for a person keeps within 80 columns: the
// notes, the summaries and warnings of the example runs (each mode, a rate
// held and one not held, the management tables) and every command's --help. The module's own lines are its
// business.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_expect.h"
#include "tests/cli/cli_process.h"
#include "tests/cli/cli_run_files.h"

namespace {

using cli_test::Args;
using cli_test::Example;
using cli_test::RunHost;

constexpr size_t kColumns = 80;

size_t Columns(const std::string& line) {
    size_t columns = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80) ++columns;
    return columns;
}

// The host's lines are those that begin with a bracketed name ("[plexa-host] ",
// "[merge] ", "[plot] "); with `all`, every line (help has no prefix).
std::vector<std::string> TooWide(const std::string& text, bool all) {
    std::vector<std::string> wide;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!all && line.rfind('[', 0) != 0) continue;
        if (Columns(line) > kColumns) wide.push_back(std::to_string(Columns(line)) + ": " + line);
    }
    return wide;
}

TEST(CliConsoleWidth, TheExampleRunsPrintNoLineWiderThan80Columns) {
    struct Run {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Run> runs = {
        {"asynchronous, with a warm-up", Args({Example("async.xml"), "-d", "2", "--warmup", "1"}), 0},
        {"synchronous", Args({Example("sync.xml"), "-d", "2"}), 0},
        {"codec benchmark", Args({Example("bench.xml"), "-d", "3"}), 0},
        {"a rate held", Args({Example("async.xml"), "-d", "2", "--rate", "20000"}), 0},
        // One sender whose every answer takes 2 ms cannot start 2000 a second.
        {"a rate not held",
         Args({Example("sync.xml"), "-d", "2", "--arg", "sendthread_num=1", "--answer", "processing_ms=2",
               "--rate", "2000"}),
         0},
        {"management tables", Args({"-d", "2", "--manage", "0", "--manage", "1"}), 0},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        auto r = RunHost(run.args);
        ASSERT_EQ(r.status, run.status) << r.err;
        EXPECT_EQ(TooWide(r.out + r.err, false), std::vector<std::string>()) << r.out << r.err;
        EXPECT_NE(r.out.find("[plexa-host] summary"), std::string::npos);
    }
}

TEST(CliConsoleWidth, EveryCommandsHelpFitsIn80Columns) {
    for (const char* command : {"", "merge", "plot", "report", "serve", "agent", "conduct"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (*command != '\0') args.push_back(command);
        args.push_back("--help");
        auto r = RunHost(args);
        // serve, agent and conduct are there only where the NATS client is.
        if (*command != '\0' && r.status != 0) continue;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GT(r.out.size(), 200u);
        EXPECT_EQ(TooWide(r.out, true), std::vector<std::string>()) << r.out;
    }
}

}  // namespace
