// plexa-host as a new user meets it: wrong settings told before the start,
// every error in one form, --help against the README, --version, and the
// console (status line on a terminal, --module-log, --quiet).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_expect.h"
#include "tests/cli/cli_process.h"

namespace {

using cli_test::CountOf;
using cli_test::ReadFile;
using cli_test::RunHost;
using cli_test::WriteTempFile;

// Drives the built host as a child process and checks its exit status, stdout and stderr as text.
// Chain writes small XML files with a fixed layout, so the table of wrong settings can expect
// exact line and column numbers, and ExpectHostForm then checks the shape of the messages.
// ReadmeOptions and HelpOptions reduce two texts to sets of option names that are compared in both
// directions. The last test bypasses RunHost: it starts the host on a pseudo-terminal, gathers the
// raw bytes of the screen and checks where status texts and module lines begin and end.
const char kPub[] = R"(<pub><AppInfo AppName="t" AppID="1" SvrName="s" SvrID="1"/></pub>)";

std::string Chain(const std::string& name, const std::string& pub, const std::string& args) {
    return WriteTempFile(name,
                         "<chain>\n" + pub + "\n<plugin>\n  <args " + args + "/>\n</plugin>\n</chain>\n");
}

// Every line of stderr that speaks of an error or a warning is one of the host's, in its form.
void ExpectHostForm(const std::string& err) {
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines with neither word pass unchecked, so other output on stderr does not fail the
        // test. The search is case-sensitive and also finds the word in the middle of a line.
        if (line.find("error") == std::string::npos && line.find("warning") == std::string::npos) continue;
        // rfind with start 0 can match at the beginning of the line alone, which makes it a prefix
        // test.
        const bool form =
            line.rfind("[plexa-host] error: ", 0) == 0 || line.rfind("[plexa-host] warning: ", 0) == 0;
        EXPECT_TRUE(form) << line;
    }
}

// One row is one run of the host. A warning does not settle the status: transfer_num="2k" still
// ends with 0, and a chain without SvrID ends with 3 because the module refuses it. Under --strict
// both become errors with status 2 and no summary is printed.
TEST(SettingsCli, EachWrongSettingIsToldWithItsStatus) {
    const std::string module = PLEXA_MODULE_FILE;
    const std::string typo = Chain("typo.xml", kPub, R"(send_flag="0" sendthred_num="8" reg_wait_time="0")");
    const std::string k =
        Chain("two_k.xml", kPub, R"(send_flag="0" transfer_num="2k" wait_num="1" reg_wait_time="0")");
    const std::string noSvrId = Chain(
        "no_svrid.xml", R"(<pub><AppInfo AppName="t" AppID="1" SvrName="s"/></pub>)", R"(send_flag="0")");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;  // on stderr, whole
        bool ran;             // a summary was printed
    };
    // The paths returned by Chain are part of the expected messages, so the files have to be
    // written before this table is built.
    const Case cases[] = {
        {"unknown key",
         {"--arg", "nosuchkey=3"},
         2,
         "[plexa-host] error: --arg nosuchkey=3: unknown setting of the client\n",
         false},
        {"typo in the chain",
         {typo},
         2,
         "[plexa-host] error: " + typo +
             ":4:23: <args sendthred_num=\"8\">: unknown setting of the client; did you mean "
             "sendthread_num?\n",
         false},
        {"typo on the command line",
         {"--arg", "sendthred_num=8"},
         2,
         "[plexa-host] error: --arg sendthred_num=8: unknown setting of the client; did you mean "
         "sendthread_num?\n",
         false},
        {"read as 2",
         {k},
         0,
         "[plexa-host] warning: " + k +
             ":4:23: <args transfer_num=\"2k\">: the module reads 2 (its number rule stops at \"k\")\n",
         true},
        {"read as 2, strict",
         {k, "--strict"},
         2,
         "[plexa-host] error: " + k +
             ":4:23: <args transfer_num=\"2k\">: the module reads 2 (its number rule stops at \"k\") "
             "(--strict)\n",
         false},
        {"no sender: nothing answered, no success",
         {"--arg", "sendthread_num=0"},
         7,
         "[plexa-host] warning: --arg sendthread_num=0: the module starts no sender, so the test sends "
         "nothing\n",
         true},
        {"more than 100 senders, strict",
         {"--arg", "sendthread_num=500", "--strict"},
         2,
         "[plexa-host] error: --arg sendthread_num=500: more than 100 senders: the module runs 100 "
         "(--strict)\n",
         false},
        {"chain without SvrID: named by the host, then refused by the module",
         {noSvrId},
         3,
         "[plexa-host] warning: " + noSvrId +
             ":2:6: <AppInfo> has no SvrID attribute; the module's Initialise fails without it (AppName, "
             "AppID, "
             "SvrName and SvrID are all required)\n",
         false},
        {"chain without SvrID, strict",
         {noSvrId, "--strict"},
         2,
         "[plexa-host] error: " + noSvrId + ":2:6: <AppInfo> has no SvrID attribute",
         false},
        {"summary file in a missing folder",
         {"--json", "/nonexistent/dir/x.json"},
         2,
         "[plexa-host] error: --json /nonexistent/dir/x.json: the folder /nonexistent/dir does not exist\n",
         false},
        {"module log in a missing folder",
         {"--module-log", "/nonexistent/dir/m.log"},
         2,
         "[plexa-host] error: --module-log /nonexistent/dir/m.log: the folder /nonexistent/dir does not "
         "exist\n",
         false},
        {"mistyped option",
         {"--durtion", "5"},
         2,
         "[plexa-host] error: unknown option --durtion; did you mean --duration? (plexa-host --help lists "
         "the "
         "options)\n",
         false},
        {"mistyped flag", {"--strcit"}, 2, "unknown option --strcit; did you mean --strict?", false},
        {"a command-line error of CLI11's own",
         {"--duration", "-1"},
         2,
         "[plexa-host] error: --duration: '-1' is not a duration: give seconds (30, 2.5) or a number "
         "with its unit: 500ms, 30s, 2m, 1h (plexa-host --help lists the options)\n",
         false},
        {"KEY=VALUE without a value",
         {"--arg", "send_flag"},
         2,
         "[plexa-host] error: --arg send_flag: expected KEY=VALUE, got 'send_flag'\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the table is const and the shared options are added behind the row's
        // own.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--module", module, "--no-progress"});
        // One second keeps the rows that do start short. The two rows about the option itself are
        // left as they are, so that --duration -1 is not followed by a second --duration.
        if (std::find(args.begin(), args.end(), "--durtion") == args.end() &&
            std::find(args.begin(), args.end(), "--duration") == args.end())
            args.insert(args.end(), {"--duration", "1"});
        auto r = RunHost(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A substring search, so a row may give part of a message: the strict SvrID row and the
        // --strcit row stop before the end of the line.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Compares two booleans, so a summary printed after a refusal fails just as a missing one
        // does.
        EXPECT_EQ(r.out.find("[plexa-host] summary") != std::string::npos, c.ran) << r.out;
        ExpectHostForm(r.err);
    }
}

#if PLEXA_HOST_WITH_NATS
// The missing folder has to be the sole complaint. stderr is compared as a whole, so one more
// line, for instance about the NATS address, fails the test.
TEST(SettingsCli, TheCommandsCheckTheirSummaryFileBeforeTheyStart) {
    const std::string summary = std::string(PLEXA_TEST_TMP) + "/a.json";
    // The temporary stream is closed at the end of this statement, so merge has an existing input
    // file before the host starts, and the folder for --json is the one path that is wrong.
    std::ofstream(summary) << "{}";
    const std::vector<std::string> commands[] = {
        {"serve", "--nats", "nats://127.0.0.1:1", "--json", "/nonexistent/dir/s.json"},
        {"merge", summary, "--json", "/nonexistent/dir/s.json"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        auto r = RunHost(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "[plexa-host] error: --json /nonexistent/dir/s.json: the folder /nonexistent/dir does not "
                  "exist\n");
    }
}
#endif

// Sender numbers start at 0, so two senders show up as 0 and 1, and a line for number 2 would mean
// a third. The run with "2" is the yardstick: "2.9" has to give the same sender lines, with the
// warning on top.
TEST(SettingsCli, AChainTheHostWarnsAboutRunsAsTheModuleReadsIt) {
    // "2.9" senders: the host warns, the module reads 2 as it always did.
    struct Run {
        std::string senders;
        bool warned;
    };
    for (const Run& run : {Run{"2", false}, Run{"2.9", true}}) {
        SCOPED_TRACE(run.senders);
        // The Chinese literals below are matched byte for byte, so the encoding of the output is
        // set here.
        auto r = RunHost({"--module", PLEXA_MODULE_FILE, "--no-progress", "--encoding", "utf-8", "--duration",
                          "2", "--arg", "sendthread_num=" + run.senders, "--arg", "reg_wait_time=0"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The text names 2.9, so the run with "2" passes by not containing it.
        EXPECT_EQ(
            r.err.find("warning: --arg sendthread_num=2.9: a fraction: the module reads the whole part, 2") !=
                std::string::npos,
            run.warned)
            << r.err;
        EXPECT_NE(r.out.find("线程：0开始发送"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("线程：1开始发送"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("线程：2开始发送"), std::string::npos) << r.out;
        EXPECT_GT(cli_test::SummaryNumber(r.out, "requests answered"), 0);
    }
}

// The long options of the README's option tables under "Running plexa-host".
std::set<std::string> ReadmeOptions() {
    std::ifstream readme(std::string(PLEXA_SOURCE_DIR) + "/README.md");
    std::string line;
    bool inSection = false;
    std::set<std::string> options;
    // The first group asks for the start of the text, a space, a backtick or a comma before the
    // name, so the hyphen inside a word such as x-y is not taken for an option. The second group
    // is the name that gets stored.
    const std::regex option("(^|[ `,])(--[a-z][a-z0-9-]*|-[a-z]\\b|CHAIN\\.xml)");
    while (std::getline(readme, line)) {
        // A "## " heading switches the section on or off. A "### " heading has a third # where
        // this prefix needs a space, so subsections keep the current state.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Running plexa-host";
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        // Keeps the first cell without its leading "| ", up to the next " |". Options mentioned in
        // the description column are therefore not counted.
        const std::string cell = line.substr(2, line.find(" |", 2) - 2);
        for (std::sregex_iterator it(cell.begin(), cell.end(), option), end; it != end; ++it)
            options.insert((*it)[2]);
    }
    return options;
}

// Takes names from lines indented by exactly two spaces, so an option mentioned in more deeply
// indented text is not counted. A line that starts with "  -d, --duration" yields both --duration
// and -d.
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    std::string line;
    const std::regex option("^  (-[a-z], )?(--[a-z][a-z0-9-]*|CHAIN\\.xml)");
    while (std::getline(lines, line)) {
        std::smatch found;
        if (!std::regex_search(line, found, option)) continue;
        options.insert(found[2]);
        // The first group holds "-d, " with its comma and space; its first two characters are the
        // name in the form ReadmeOptions returns.
        if (found[1].matched) options.insert(found[1].str().substr(0, 2));
    }
    return options;
}

TEST(SettingsCli, TheReadmeListsTheOptionsThatHelpShows) {
    auto r = RunHost({"--help"});
    ASSERT_EQ(r.status, 0);
    const std::set<std::string> help = HelpOptions(r.out);
    std::set<std::string> readme = ReadmeOptions();
    // Two empty sets would compare as equal, so a help text that the pattern no longer fits has to
    // fail here.
    ASSERT_GT(help.size(), 15u) << r.out;
#if !PLEXA_HOST_WITH_NATS
    // Without the NATS client the bridge's options are not built; the README still lists them.
    for (auto it = readme.begin(); it != readme.end();)
        it = (it->rfind("--nats", 0) == 0 || it->rfind("--tls", 0) == 0 || *it == "--creds" ||
              *it == "--subject")
                 ? readme.erase(it)
                 : std::next(it);
#endif
    // Names are gathered into two strings so that a failure shows the whole difference at once,
    // and which side lacks the option.
    std::string onlyHelp, onlyReadme;
    for (const auto& o : help)
        if (!readme.count(o)) onlyHelp += o + " ";
    for (const auto& o : readme)
        if (!help.count(o)) onlyReadme += o + " ";
    EXPECT_EQ(onlyHelp, "") << "in --help, not in the README";
    EXPECT_EQ(onlyReadme, "") << "in the README, not in --help";
    // The exit statuses are in both.
    for (const char* status : {"0 ", "2 ", "3 ", "4 ", "5 ", "6 ", "7 "}) {
        // The newline and two spaces tie the digit to the start of a help line; the same digit
        // elsewhere in the text does not count.
        EXPECT_NE(r.out.find(std::string("\n  ") + status), std::string::npos) << status;
    }
    // These phrases are matched literally, so rewording the README, or a line break inside one of
    // them, fails the test.
    const std::string readmeText = ReadFile(std::string(PLEXA_SOURCE_DIR) + "/README.md");
    for (const char* status :
         {"Exit status: 0 the run ended soundly", "; 2 a wrong", "; 3 the module", "; 4 the run",
          "5 the answering side was lost", "6 the run missed a threshold", "7 the run answered nothing"})
        EXPECT_NE(readmeText.find(status), std::string::npos) << status;
}

TEST(SettingsCli, VersionNamesTheHostAndTheModule) {
    auto r = RunHost({"--version", "--module", PLEXA_MODULE_FILE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("plexa-host 1.1, drives com.orvane.plexa.norvclient version 20080124"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("module ") + PLEXA_MODULE_FILE +
                         ": com.orvane.plexa.norvclient version 20080124, built "),
              std::string::npos)
        << r.out;
    // A module that cannot be loaded gives 3 even with --version, the same status as a chain the
    // module refuses.
    auto missing = RunHost({"--version", "--module", "/nonexistent/m.so"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("[plexa-host] error: cannot load the module /nonexistent/m.so"),
              std::string::npos)
        << missing.err;
}

TEST(SettingsCli, ModuleLogTakesTheModulesLinesAndQuietLeavesOnlyTheSummary) {
    const std::string log = std::string(PLEXA_TEST_TMP) + "/module.log";
    auto logged = RunHost({"--module", PLEXA_MODULE_FILE, "--duration", "1", "--encoding", "utf-8",
                           "--module-log", log, "--manage", "2"});
    ASSERT_EQ(logged.status, 0) << logged.err;
    const std::string lines = ReadFile(log);
    // Position 0 means that the module's line opens the log, with nothing ahead of it.
    EXPECT_EQ(lines.find(cli_test::kAsyncLineUtf8), 0u) << lines;
    EXPECT_EQ(lines.find("[plexa-host]"), std::string::npos) << lines;
    // The screen keeps only the host's lines, the management table among them.
    std::istringstream out(logged.out);
    std::string line;
    while (std::getline(out, line)) EXPECT_EQ(line.rfind("[plexa-host] ", 0), 0u) << line;
    EXPECT_NE(logged.out.find("MaxMsgInQ"), std::string::npos) << logged.out;
    EXPECT_NE(logged.out.find("[plexa-host] live messages      0"), std::string::npos) << logged.out;

    auto quiet = RunHost({"--module", PLEXA_MODULE_FILE, "--duration", "1", "--quiet"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.rfind("[plexa-host] summary\n", 0), 0u) << quiet.out;
    // Compares newlines with line starts that carry the host's prefix. The first line has no
    // newline before it, hence the + 1: three prefixed lines give 3 newlines and 2 matches. A line
    // without the prefix, or a last line without its newline, breaks the equality.
    EXPECT_EQ(CountOf(quiet.out, "\n"), CountOf(quiet.out, "\n[plexa-host] ") + 1) << quiet.out;
    EXPECT_EQ(quiet.err, "");
}

// The host on a terminal (a pseudo-terminal of 80 columns): one status line,
// erased before and drawn again after every write of the module's lines.
TEST(SettingsCli, OnATerminalTheStatusLineStaysBelowTheModulesLines) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 50;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // Close-on-exec keeps these two descriptors out of the started program; a copy of master held
    // there would keep the terminal open after the close below.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    child_launch::Launch launch;
    launch.program = PLEXA_HOST_BIN;
    launch.args = {"--module", PLEXA_MODULE_FILE, "--duration",       "3",     "--encoding",
                   "utf-8",    "--arg",           "sendthread_num=8", "--arg", "send_num=20000"};
    launch.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Both streams share one terminal, so screen holds their bytes in the order they were written.
    launch.out = slave;
    launch.err = slave;
    const pid_t child = child_launch::Start(launch);
    ASSERT_GT(child, 0);
    std::string screen;
    char buffer[65536];
    // The output has to be drained while the host runs: once the terminal's buffer is full its
    // writes block, and waitpid would not return.
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // Gives up on a poll error or after 60 seconds of silence, which is long against a run of
        // 3 seconds.
        if (poll(&fd, 1, 60000) <= 0) break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the host and its terminal are gone
        screen.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so a host ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    // Status texts, each drawn after an erase and never followed by text on the same line.
    const std::regex drawn("\\[plexa-host\\] \\d+ s, \\d+ s left  [^\\r\\n]* answered  [^\\r\\n]* refused");
    const auto count =
        std::distance(std::sregex_iterator(screen.begin(), screen.end(), drawn), std::sregex_iterator());
    // Without a match the loop below would check nothing and pass.
    EXPECT_GE(count, 1) << screen;
    for (std::sregex_iterator it(screen.begin(), screen.end(), drawn), end; it != end; ++it) {
        // The byte behind a status text has to be a carriage return or the end of what was read; a
        // module line written straight onto it would put another byte there.
        const size_t after = static_cast<size_t>(it->position() + it->length());
        EXPECT_TRUE(after == screen.size() || screen[after] == '\r') << screen.substr(after, 40);
        // Leaves the last of the 80 columns free. A text that wrapped onto a second row could not
        // be erased by returning to the start of the line.
        EXPECT_LE(it->length(), 79);
    }
    // The module's lines start on a line of their own.
    for (size_t at = screen.find("线程"); at != std::string::npos; at = screen.find("线程", at + 1))
        EXPECT_TRUE(at == 0 || screen[at - 1] == '\n' || screen[at - 1] == '\r')
            << screen.substr(at - 20, 40);
    EXPECT_EQ(screen.find("refused线"), std::string::npos);
    EXPECT_NE(screen.find("\n[plexa-host] summary"), std::string::npos) << screen;
}

}  // namespace
