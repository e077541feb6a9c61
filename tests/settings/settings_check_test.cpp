// The host's check of a chain's settings before the module is loaded, the
// nearest-name hints, the output-path check and the help layout.
#include "host/run/settings_check.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/help_format.h"
#include "host/cli/options.h"
#include "host/cli/status_line.h"
#include "host/results/figure_format.h"
#include "host/results/output_paths.h"
#include "host/run/answer_settings.h"
#include "host/run/chain_file.h"
#include "host/run/exit_status.h"
#include "host/text/console_lines.h"
#include "host/text/did_you_mean.h"

namespace {

using plexa_host::Assignments;
using plexa_host::SettingsReport;

constexpr char kPub[] = R"(<pub><AppInfo AppName="t" AppID="1" SvrName="s" SvrID="1"/></pub>)";

// The report for a chain made of `pub` and `plugin` (and `rest`), loaded from a file.
SettingsReport Check(const std::string& plugin, const Assignments& args = {}, const std::string& pub = kPub,
                     const std::string& rest = "") {
    // Counts the calls, so each one writes a file of its own: settings0.xml, settings1.xml and so
    // on.
    static int n = 0;
    const std::string path = std::string(PLEXA_TEST_TMP) + "/settings" + std::to_string(n++) + ".xml";
    const std::string text = "<chain>\n" + pub + "\n" + plugin + "\n" + rest + "</chain>\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadChain opens it.
    std::ofstream(path, std::ios::binary) << text;
    plexa_host::Chain chain;
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a report.
    EXPECT_TRUE(plexa_host::LoadChain(path, args, {}, &chain, &error)) << error;
    SettingsReport report = plexa_host::CheckChainSettings(chain, text, args, {});
    // Messages name the file without its folder in the expectations below.
    for (auto* list : {&report.errors, &report.warnings})
        for (std::string& line : *list) {
            // Messages about a command-line setting begin with --arg and hold no path, so they
            // pass through unchanged. In the others the path becomes F, as in F:3:15, whatever the
            // temporary folder and the file's number are.
            const size_t at = line.find(path);
            if (at != std::string::npos) line.replace(at, path.size(), "F");
        }
    return report;
}

// Puts each message on its own line, so that one search covers the whole list and a failed
// expectation prints it readably. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Each row is one chain with its command-line settings, run through Check. Settings the module
// would not know are errors; values it would read otherwise than written, or that have a
// surprising effect, are warnings.
TEST(SettingsCheck, EachWrongSettingGivesItsErrorOrWarning) {
    struct Case {
        const char* what;
        std::string plugin;
        Assignments args;
        std::string pub;
        const char* error;    // "" when none is expected
        const char* warning;  // likewise
    };
    const Case cases[] = {
        {"typo in the file",
         R"(<plugin><args sendthred_num="8"/></plugin>)",
         {},
         kPub,
         R"(F:3:15: <args sendthred_num="8">: unknown setting of the client; did you mean sendthread_num?)",
         ""},
        {"unknown key on the command line",
         "<plugin/>",
         {{"nosuchkey", "3"}},
         kPub,
         "--arg nosuchkey=3: unknown setting of the client",
         ""},
        {"typo on the command line",
         "<plugin/>",
         {{"sendthred_num", "8"}},
         kPub,
         "--arg sendthred_num=8: unknown setting of the client; did you mean sendthread_num?",
         ""},
        {"trailing text",
         R"(<plugin><args transfer_num="2k" wait_num="1"/></plugin>)",
         {},
         kPub,
         "",
         R"(F:3:15: <args transfer_num="2k">: the module reads 2 (its number rule stops at "k"))"},
        {"a fraction",
         "<plugin/>",
         {{"send_num", "1.5"}},
         kPub,
         "",
         "--arg send_num=1.5: a fraction: the module reads the whole part, 1"},
        {"beyond 32 bits",
         "<plugin/>",
         {{"send_num", "99999999999"}},
         kPub,
         "",
         "--arg send_num=99999999999: beyond the 32-bit range: the module reads 2147483647"},
        {"no digits",
         "<plugin/>",
         {{"pack_size", "big"}},
         kPub,
         "",
         "--arg pack_size=big: not a number: the module reads 0"},
        {"no sender",
         "<plugin/>",
         {{"sendthread_num", "0"}},
         kPub,
         "",
         "--arg sendthread_num=0: the module starts no sender, so the test sends nothing"},
        {"above the most senders",
         "<plugin/>",
         {{"sendthread_num", "500"}},
         kPub,
         "",
         "--arg sendthread_num=500: more than 100 senders: the module runs 100"},
        {"no digits and its effect",
         "<plugin/>",
         {{"sendthread_num", "x"}},
         kPub,
         "",
         "--arg sendthread_num=x: not a number: the module reads 0; the module starts no sender"},
        {"wait_num above the window",
         R"(<plugin><args transfer_num="10" wait_num="50"/></plugin>)",
         {},
         kPub,
         "",
         R"(<args wait_num="50">: above transfer_num: the module lowers it to 10)"},
        {"a window below 0",
         "<plugin/>",
         {{"transfer_num", "-1"}},
         kPub,
         "",
         "every sender waits after its first request and is never released"},
        {"send_flag clamped",
         "<plugin/>",
         {{"send_flag", "7"}},
         kPub,
         "",
         "--arg send_flag=7: above 2: the module reads it as 2, the synchronous test"},
        {"synprint_count replaced",
         "<plugin/>",
         {{"send_flag", "2"}, {"synprint_count", "0"}},
         kPub,
         "",
         "--arg synprint_count=0: below 1: the module uses 1000"},
        {"missing SvrID",
         "<plugin/>",
         {},
         R"(<pub><AppInfo AppName="t" AppID="1" SvrName="s"/></pub>)",
         "",
         "F:2:6: <AppInfo> has no SvrID attribute; the module's Initialise fails without it"},
        {"AppInfo typo",
         "<plugin/>",
         {},
         R"(<pub><AppInfo AppName="t" AppID="1" SvrName="s" SvrId="1"/></pub>)",
         R"(<AppInfo SvrId="1">: unknown attribute; did you mean SvrID?)",
         ""},
        {"AppID cut",
         "<plugin/>",
         {},
         R"(<pub><AppInfo AppName="t" AppID="12345" SvrName="s" SvrID="1"/></pub>)",
         "",
         R"(<AppInfo AppID="12345">: 5 characters; the module uses the first 4)"},
        {"element typo in the plug-in node",
         R"(<plugin><arg send_num="5"/></plugin>)",
         {},
         kPub,
         "F:3:9: unknown element <arg> in <plugin>, which holds <args>, <sub>; did you mean args?",
         ""},
        {"sub typo",
         R"(<plugin><sub id="1001"><inparam/></sub></plugin>)",
         {},
         kPub,
         "unknown element <inparam> in <sub>, which holds <inparams>; did you mean inparams?",
         ""},
        {"in value that an I does not hold",
         R"(<plugin><sub id="1"><inparams><in name="a" type="I" value="8x"/></inparams></sub></plugin>)",
         {},
         kPub,
         "",
         R"(<in value="8x">: the module reads 8 (its number rule stops at "x"))"},
        {"in of an unknown type",
         R"(<plugin><sub><inparams><in name="a" type="X" value="1"/></inparams></sub></plugin>)",
         {},
         kPub,
         "",
         R"(<in type="X">: the type is not C, F, I or S; the module declares the field and puts no value)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsReport report = Check(c.plugin, c.args, c.pub);
        // Tests the first character, since comparing the pointers would not compare the texts. A
        // row without an expected error demands an empty error list, so a harmless value that
        // turns into an error fails here.
        if (*c.error != '\0') {
            EXPECT_NE(Joined(report.errors).find(c.error), std::string::npos) << Joined(report.errors);
        } else {
            EXPECT_TRUE(report.errors.empty()) << Joined(report.errors);
        }
        // The expected text is searched for, not compared whole: a row may give just the part of
        // the message that matters, and other warnings may stand beside it.
        if (*c.warning != '\0') {
            EXPECT_NE(Joined(report.warnings).find(c.warning), std::string::npos) << Joined(report.warnings);
        }
    }
}

// Guards against false alarms: the shipped examples and unusual but valid spellings must not draw
// messages about how they are read.
TEST(SettingsCheck, TheExampleChainsAndDocumentedValuesPassWithoutAWord) {
    for (const char* name : {"async.xml", "sync.xml", "bench.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(PLEXA_SOURCE_DIR) + "/examples/" + name;
        std::stringstream text;
        // Copies the whole file into `text`. LoadChain reads the file by its path, while the check
        // also wants the text itself, so both must come from the same file.
        text << std::ifstream(path, std::ios::binary).rdbuf();
        plexa_host::Chain chain;
        std::string error;
        ASSERT_TRUE(plexa_host::LoadChain(path, {}, {}, &chain, &error)) << error;
        const SettingsReport report = plexa_host::CheckChainSettings(chain, text.str(), {}, {});
        EXPECT_TRUE(report.errors.empty()) << Joined(report.errors);
        EXPECT_TRUE(report.warnings.empty()) << Joined(report.warnings);
    }
    // Written as the module reads them: leading and trailing blanks, a sign, the limits.
    const SettingsReport plain = Check("<plugin/>", {{"send_num", " 42 "},
                                                     {"sendthread_num", "100"},
                                                     {"transfer_num", "+7"},
                                                     {"wait_num", "7"},
                                                     {"sleeptime", "-0"},
                                                     {"thread_num", "-2147483648"}});
    // Each value sits at an edge: wait_num equals transfer_num, so it is not above it and is not
    // lowered; 100 senders is the maximum; -2147483648 is the lowest 32-bit number, so it is in
    // range. Blanks, a plus sign and -0 are read as written.
    EXPECT_TRUE(plain.errors.empty()) << Joined(plain.errors);
    // None is read otherwise than written, and 100 senders are the most, not more than it:
    // only thread_num's effect is worth a word.
    ASSERT_EQ(plain.warnings.size(), 1u) << Joined(plain.warnings);
    // The one warning is about the effect of the value, not about how it is read: a thread count
    // below zero leaves the test without workers.
    EXPECT_NE(plain.warnings[0].find("--arg thread_num=-2147483648: the module starts no worker thread"),
              std::string::npos)
        << plain.warnings[0];
}

TEST(SettingsCheck, TheAnsweringServiceAndBridgeKeysAreTheOnesTheirReadersTake) {
    // Every key the check knows is one the answering service reads.
    for (const std::string& key : plexa_host::AnswerKeys()) {
        // Fresh settings for each key, so a value read for one key cannot affect the next.
        plexa_host::AnswerSettings settings;
        std::string error;
        // Gives each key alone a plain value, "a" for name and "1" for the rest, so a key added to
        // the check's list but not to the reader fails here with its name. A new key that does not
        // take "1" needs a value of its own in this line.
        EXPECT_TRUE(plexa_host::ReadAnswerSettings({{key, key == "name" ? "a" : "1"}}, &settings, &error))
            << key << ": " << error;
    }
    // Three faults in one chain: a misspelt answer key, a bad value for a known answer key and a
    // misspelt bridge key.
    const SettingsReport answer =
        Check("<plugin/>", {}, kPub, "<answer wrokers=\"2\" processing_ms=\"x\"/><bridge subjcet=\"s\"/>\n");
    // All three must be in the same report: the check goes on after its first error, so a user
    // sees every fault at once.
    const std::string errors = Joined(answer.errors);
    EXPECT_NE(
        errors.find(R"(<answer wrokers="2">: unknown answering-service setting; did you mean workers?)"),
        std::string::npos)
        << errors;
    EXPECT_NE(
        errors.find(R"(<answer processing_ms="x">: answering-service setting processing_ms="x" is not)"),
        std::string::npos)
        << errors;
    EXPECT_NE(errors.find(R"(<bridge subjcet="s">: unknown NATS bridge setting; did you mean subject?)"),
              std::string::npos)
        << errors;
}

// The rate or the stages in <host> are checked against send_flag: a pace has a meaning for 0 and
// 2, while with 1, the codec benchmark, nothing is sent and giving one is an error.
TEST(SettingsCheck, TheHostElementTakesARateAboveZeroWhereRequestsAreSent) {
    struct Case {
        const char* host;
        const char* sendFlag;
        const char* error;  // "" when none is expected
        // 0 also stands in the row with valid stages, where no single rate is compared.
        double rate;        // the chain's rate when there is no error
    };
    // The suffixes are decimal: 5k is 5000 and 1.5M/s is 1,500,000, with "/s" allowed after the
    // unit. A stage may say "hold" in place of a number, and stages that last 0 s in total are
    // refused because they would send nothing.
    const Case cases[] = {
        {R"(<host rate="2500.5"/>)", "0", "", 2500.5},
        {R"(<host rate="40000"/>)", "2", "", 40000},
        {R"(<host rat="5"/>)", "0", R"(<host rat="5">: unknown host setting; did you mean rate?)", 0},
        {R"(<host rate="0"/>)", "0", R"(<host rate="0">: '0' is not a rate of requests a second above 0)", 0},
        {R"(<host rate="5k"/>)", "2", "", 5000},
        {R"(<host rate="1.5M/s"/>)", "0", "", 1.5e6},
        {R"(<host rate="5x"/>)", "2",
         R"(<host rate="5x">: '5x' is not a rate: give a number, with k, M or G)", 0},
        {R"(<host rate="1000"/>)", "1",
         R"(<host rate="1000">: nobody reads it: the codec benchmark sends no requests)", 0},
        {R"(<host><stage duration="2s" rate="1k"/><stage duration="1m" rate="hold"/></host>)", "0", "", 0},
        {R"(<host><stage duration="2s" rate="fast"/></host>)", "0", "<stage>: 'fast' is not a rate", 0},
        {R"(<host><stage duration="2s"/></host>)", "0", "<stage> needs duration and rate", 0},
        {R"(<host><stage duration="2s" rate="1k" ramp="1"/></host>)", "0", "unknown stage setting", 0},
        {R"(<host><stage duration="0s" rate="1k"/></host>)", "0", "its stages send nothing", 0},
        {R"(<host rate="5"><stage duration="1s" rate="5"/></host>)", "0", "a rate and stages: give one", 0},
        {R"(<host><stages/></host>)", "0", "unknown element <stages> in <host>", 0},
        {R"(<host><stage duration="1s" rate="5"/></host>)", "1", "<stage>: nobody reads it", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // send_flag goes into the plug-in's <args>, so the check takes the kind of test from the
        // file and not from a command-line setting.
        const std::string plugin =
            std::string(R"(<plugin><args send_flag=")") + c.sendFlag + R"("/></plugin>)";
        const SettingsReport report = Check(plugin, {}, kPub, std::string(c.host) + "\n");
        const std::string errors = Joined(report.errors);
        // The whole error text is compared with the empty string, so a failure prints the
        // unexpected messages.
        if (*c.error == '\0') {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        }
        // Check returns its report but not the chain, so the same elements are written and loaded
        // a second time to see the rate that was parsed. Rows with an error have a rate of 0 and
        // skip this.
        if (c.rate > 0) {
            const std::string path = std::string(PLEXA_TEST_TMP) + "/host_rate.xml";
            // Opening the stream truncates the file, so the rows can share one name.
            std::ofstream(path, std::ios::binary) << "<chain>" << kPub << plugin << c.host << "</chain>";
            plexa_host::Chain chain;
            std::string error;
            ASSERT_TRUE(plexa_host::LoadChain(path, {}, {}, &chain, &error)) << error;
            // Exact equality holds because 2500.5 and the whole numbers are represented exactly in
            // a double.
            EXPECT_EQ(chain.rate, c.rate);
        }
    }
}

// These faults are in the chain's own structure and already make LoadChain fail. Check is not used
// here, since it expects the load to succeed.
TEST(SettingsCheck, TheChainsOwnElementsAndAttributesGetTheNearestName) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"<chain><pub><AppInfo/></pub><plugin/><anwser/></chain>",
         "unknown element <anwser> in <chain> "
         "(expected plugin, pub, answer, bridge, host); did "
         "you mean answer?"},
        {"<chain servce=\"x\"><pub><AppInfo/></pub><plugin/></chain>",
         "unknown attribute 'servce' of <chain> (expected service); did you mean service?"},
    };
    for (const auto& c : cases) {
        const std::string path = std::string(PLEXA_TEST_TMP) + "/own.xml";
        std::ofstream(path, std::ios::binary) << c.text;
        plexa_host::Chain chain;
        std::string error;
        // The load must fail, and its error must list the names allowed at that place as well as
        // the nearest one.
        EXPECT_FALSE(plexa_host::LoadChain(path, {}, {}, &chain, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// ReportSettings returns whether the run may go on: warnings alone let it pass, and strict mode
// turns the same report into a refusal.
TEST(SettingsCheck, StrictTurnsWarningsIntoErrors) {
    const SettingsReport warned = Check("<plugin/>", {{"transfer_num", "2k"}});
    // The report must hold a warning and no error. With an error in it, the refusal in strict mode
    // would prove nothing about warnings.
    ASSERT_TRUE(warned.errors.empty());
    ASSERT_FALSE(warned.warnings.empty());
    EXPECT_TRUE(plexa_host::ReportSettings(warned, false));
    EXPECT_FALSE(plexa_host::ReportSettings(warned, true));
    // Strict mode refuses because of warnings, not by itself: an empty report still passes.
    EXPECT_TRUE(plexa_host::ReportSettings(SettingsReport{}, true));
}

// A suggestion is only useful when it is close, so names unlike any known key get none, and
// neither does a key that is already right.
TEST(SettingsCheck, NearestNameFindsTyposAndNothingForStrangers) {
    // Takes the real list of the client's keys, so a new key that comes nearer to one of the typos
    // below changes the result here.
    const std::vector<std::string> keys = plexa_host::ClientArgsKeys();
    struct Case {
        const char* typed;
        const char* nearest;
    };
    const Case cases[] = {
        {"sendthred_num", "sendthread_num"},   // a letter missing
        {"sendthread_mun", "sendthread_num"},  // two swapped
        {"SEND_FLAG", "send_flag"},            // case only
        {"trasnfer_num", "transfer_num"},
        {"nosuchkey", ""},
        {"x", ""},
        {"send_flag", ""},  // exact: nothing to suggest
    };
    // NearestName answers with an empty string when it has nothing to suggest, so no separate flag
    // needs checking.
    for (const auto& c : cases) EXPECT_EQ(plexa_host::NearestName(c.typed, keys), c.nearest) << c.typed;
    // The hint starts with "; " so that it can be appended to an error message as it is, and is
    // empty when there is no suggestion.
    EXPECT_EQ(plexa_host::DidYouMean("--durtion", {"--duration", "--module"}), "; did you mean --duration?");
    // One letter would turn -x into -h or -m, yet neither is offered: with names this short, one
    // change is too much to count as a typo.
    EXPECT_EQ(plexa_host::DidYouMean("-x", {"-h", "-m"}), "");
}

TEST(SettingsCheck, OutputPathsAreCheckedWithoutLeavingFiles) {
    std::string problem;
    // The missing part is the folder, not the file, and the message names the folder so that the
    // user knows what to create.
    EXPECT_FALSE(plexa_host::OutputPathUsable("/nonexistent/dir/x.json", &problem));
    EXPECT_EQ(problem, "the folder /nonexistent/dir does not exist");
    EXPECT_FALSE(plexa_host::OutputPathUsable(PLEXA_TEST_TMP, &problem));
    EXPECT_EQ(problem, "it is a folder");
    const std::string fresh = std::string(PLEXA_TEST_TMP) + "/fresh_output.json";
    // Removes what an earlier run may have left; otherwise the expectation below, that no file is
    // there, could fail for a reason unrelated to the check.
    std::remove(fresh.c_str());
    EXPECT_TRUE(plexa_host::OutputPathUsable(fresh, &problem)) << problem;
    // Opening for reading does not create a file, so good() is false exactly when nothing can be
    // opened at that path.
    EXPECT_FALSE(std::ifstream(fresh).good()) << "the check leaves no file behind";
    const std::string kept = std::string(PLEXA_TEST_TMP) + "/kept_output.json";
    // The stream closes at the end of the statement, so "old" is on disk before the check looks at
    // the path.
    std::ofstream(kept) << "old";
    EXPECT_TRUE(plexa_host::OutputPathUsable(kept, &problem)) << problem;
    // Reads the content back, because a check that opened the file for plain writing would report
    // success and leave it empty.
    std::stringstream text;
    text << std::ifstream(kept).rdbuf();
    EXPECT_EQ(text.str(), "old") << "an existing file is not truncated by the check";
}

TEST(SettingsCheck, HelpFitsEightyColumnsAndShowsNoTypeNames) {
    CLI::App app{"", "plexa-host"};
    plexa_host::HostOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
    const std::string help = app.help();
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        size_t columns = 0;
        // Counts characters, not bytes: in UTF-8 the bytes after a character's first have the form
        // 10xxxxxx. For C3 A9, one accented letter, C3 & C0 is C0 and counts, while A9 & C0 is 80
        // and does not.
        for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << line;
    }
    // These are words that CLI11 puts into its help by default. The \b on both sides limits the
    // match to whole words, so a longer word that contains one of them does not fail the test.
    EXPECT_FALSE(std::regex_search(help, std::regex("\\b(TEXT|INT|FLOAT|UINT|Needs|REQUIRED)\\b"))) << help;
    // Matches VALUE only after a blank or an opening bracket, so a form such as NAME=VALUE is
    // allowed.
    EXPECT_FALSE(std::regex_search(help, std::regex("[ \\[]VALUE\\b"))) << "a value without its own name";
    // The line breaks around each title require it to stand alone on its line, so the same word
    // within a description does not count.
    for (const char* group :
         {"\nRun:\n", "\nOutput:\n", "\nFaults (the answering service):\n", "\nExamples:\n"})
        EXPECT_NE(help.find(group), std::string::npos) << group;
    EXPECT_LT(help.find("Exit status:"), help.find("Examples:")) << "the examples come last";
    // The line break right after DURATION shows that the description starts on the next line, not
    // beside the option.
    EXPECT_NE(help.find("  -d, --duration DURATION\n"), std::string::npos) << help;
    // An option keeps its value on its line.
    EXPECT_EQ(plexa_host::WrapText("aaa bbb --arg x=1", 0, 2, 12), "aaa bbb\n  --arg x=1");
    // An empty line separates paragraphs and must survive the wrapping, even where all the text
    // would fit on one line.
    EXPECT_EQ(plexa_host::WrapText("one two\n\nthree", 0, 0, 80), "one two\n\nthree");
}

// The line of `text` that begins with `head`, from `from` on; "" when none.
std::string LineStarting(const std::string& text, const std::string& head, size_t from = 0) {
    // Looks at each place where `head` occurs and skips those in the middle of a line. The search
    // resumes one character further on, so it ends even when no occurrence qualifies.
    for (size_t at = text.find(head, from); at != std::string::npos; at = text.find(head, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        // On a last line without a line break, find gives npos; the length is then larger than
        // what remains and substr stops at the end of the text.
        return text.substr(at, text.find('\n', at) - at);
    }
    return "";
}

// The codes come from the host's constants, so changing a constant without changing the help and
// the README fails here.
TEST(SettingsCheck, HelpAndReadmeGiveEachExitStatusTheCodeTheHostReturns) {
    CLI::App app{"", "plexa-host"};
    plexa_host::HostOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
    const std::string help = app.help();
    std::ifstream file(PLEXA_README, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(readme.empty());
    // Rows are looked up from this heading on, so a table earlier in the README whose row starts
    // with the same number is not taken for this one. Renaming the heading means changing it here
    // too.
    const size_t table = readme.find("#### Exit status and thresholds");
    ASSERT_NE(table, std::string::npos);
    const struct {
        int code;
        // nullptr where the help is not checked for the code; the README row is checked for every
        // code.
        const char* help;    // words of the help's line for the code
        const char* readme;  // words of the README table's row
    } statuses[] = {
        {plexa_host::kExitOk, "ended soundly", "ended soundly"},
        {plexa_host::kExitUsage, "wrong command line", "wrong command line"},
        {plexa_host::kExitModule, "module cannot be loaded", "module cannot be loaded"},
        {plexa_host::kExitRunFault, "not sound", "not sound"},
        {plexa_host::kExitSideLost, "answering side was lost", "answering side was lost"},
        {plexa_host::kExitThresholdMissed, "missed a threshold", "missed a threshold"},
        {plexa_host::kExitNothingMeasured, "measured nothing", "answered no request"},
        {plexa_host::kExitAgentsMissing, nullptr, "not every agent finished"},
    };
    // The lookup in the help starts at this footer, so a number that begins a line among the
    // options above it is not taken for a status.
    const size_t footer = help.find("Exit status:");
    ASSERT_NE(footer, std::string::npos);
    for (const auto& s : statuses) {
        SCOPED_TRACE(s.code);
        if (s.help != nullptr) {
            // The blank after the number keeps code 1 from matching a line for 10. When no line is
            // found the result is empty, and the expectation below fails and shows ''.
            const std::string line = LineStarting(help, "  " + std::to_string(s.code) + " ", footer);
            EXPECT_NE(line.find(s.help), std::string::npos) << "--help: '" << line << "'";
        }
        const std::string row = LineStarting(readme, "| " + std::to_string(s.code) + " |", table);
        EXPECT_NE(row.find(s.readme), std::string::npos) << "README: '" << row << "'";
    }
    // Where the thresholds are listed, both say the status a missed one ends with.
    const std::string exits = "exits with " + std::to_string(plexa_host::kExitThresholdMissed);
    EXPECT_NE(help.find("Thresholds (a run that misses one " + exits + ")"), std::string::npos) << help;
    EXPECT_NE(readme.find("Thresholds (a run that misses one exits with status " +
                          std::to_string(plexa_host::kExitThresholdMissed)),
              std::string::npos);
    // Together with the expectation above, which wants "exits with" and the constant, this catches
    // a 5 left anywhere in the help as the status of a run.
    EXPECT_EQ(help.find("exits with 5"), std::string::npos);
}

TEST(SettingsCheck, StatusTextFitsTheTerminal) {
    const std::string text = plexa_host::FormatStatus(12.4, 30, 561999, "29.7 us", 1520000, 3, 80);
    // 12.4 s of 30 shows as 12 s gone and 18 s left; 561999 a second rounds to 562 k and 1520000
    // answers to 1.52 M, three digits each.
    EXPECT_EQ(text, "[plexa-host] 12 s, 18 s left  562 k/s  p99 29.7 us  1.52 M answered  3 refused");
    EXPECT_LE(text.size(), 79u);
    // A duration of 0 means the run has no end of its own, so the text says how to stop it in
    // place of the time left. Counts below 1000 are printed without a unit.
    EXPECT_EQ(plexa_host::FormatStatus(5, 0, 950, "-", 950, 0, 80),
              "[plexa-host] 5 s, until Ctrl-C  950/s  p99 -  950 answered  0 refused");
    EXPECT_EQ(plexa_host::CompactCount(56200), "56.2 k");
    EXPECT_EQ(plexa_host::CompactCount(15200000), "15.2 M");
    // A text too long for the terminal is cut to one column less than its width: 39 characters for
    // 40 columns.
    EXPECT_EQ(plexa_host::FormatStatus(12.4, 30, 561999, "29.7 us", 1520000, 3, 40).size(), 39u);
}

}  // namespace
