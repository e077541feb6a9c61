// Every way plexa-host can refuse to run: a clear message on stderr, a
// non-zero exit status, and no summary as if a test had run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_process.h"

namespace {

using cli_test::RunHost;
using cli_test::WriteTempFile;

// Well-formed halves of a chain, so that a chain built from them can fail by nothing but the
// defect its case adds.
const char kGoodPub[] = R"(<pub><AppInfo AppName="t" AppID="1" SvrName="s" SvrID="1"/></pub>)";
const char kGoodPlugin[] = R"(<plugin><args send_flag="0" reg_wait_time="0"/></plugin>)";

std::string Chain(const std::string& name, const std::string& body) {
    return WriteTempFile(name, "<?xml version=\"1.0\"?>\n<chain>\n" + body + "\n</chain>\n");
}

// One refused start. In the table status 2 goes with bad arguments and bad chain files, and status
// 3 with a module that cannot be loaded, does not fit the host or fails to initialise.
struct FailureCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> messages;  // each must be on stderr
};

TEST(CliFailure, EachFailureGivesItsMessageAndStatus) {
    const std::string module = PLEXA_MODULE_FILE;
    const FailureCase cases[] = {
        {"missing module file",
         {"--module", "/nonexistent/qsv_norvclient.so"},
         3,
         {"[plexa-host] error: cannot load the module /nonexistent/qsv_norvclient.so"}},
        {"missing export", {"--module", PLEXA_FAKE_WITHOUT_INIT}, 3, {"does not export GetNorvClientInit"}},
        {"wrong version",
         {"--module", PLEXA_FAKE_OLD_VERSION},
         3,
         {"has version 20070101, this host drives version 20080124"}},
        {"chain file not XML",
         {"--module", module,
          WriteTempFile("broken.xml", "<chain>\n<pub>\n<AppInfo AppName=x/>\n</pub>\n</chain>\n")},
         2,
         {"[plexa-host] error: chain file ", "broken.xml:3:"}},
        {"chain file with a DOCTYPE",
         {"--module", module,
          WriteTempFile("doctype.xml",
                        "<?xml version=\"1.0\"?>\n<!DOCTYPE chain [<!ENTITY x \"y\">]>\n<chain/>\n")},
         2,
         {"doctype.xml:2:"}},
        {"chain file without pub",
         {"--module", module, Chain("no_pub.xml", kGoodPlugin)},
         2,
         {"<chain> has no <pub> element"}},
        {"chain file with two plugin nodes",
         {"--module", module, Chain("two_plugins.xml", kGoodPub + std::string(kGoodPlugin) + kGoodPlugin)},
         2,
         {"<chain> has more than one <plugin> element"}},
        {"unknown answering-service setting",
         {"--module", module,
          Chain("bad_answer.xml", kGoodPub + std::string(kGoodPlugin) + "<answer wrokers=\"2\"/>")},
         2,
         {"<answer wrokers=\"2\">: unknown answering-service setting; did you mean workers?"}},
        {"answering-service setting not a number",
         {"--module", module, "--answer", "workers=two"},
         2,
         {"workers=\"two\" is not a whole number"}},
        {"Initialise result 1",
         {"--module", module,
          Chain("no_svrid.xml",
                R"(<pub><AppInfo AppName="t" AppID="1" SvrName="s"/></pub>)" + std::string(kGoodPlugin))},
         3,
         {"[plexa-host] warning: ", "no_svrid.xml:3:6: <AppInfo> has no SvrID attribute",
          "Assertion failed: lpID", "the client's Initialise failed (result 1)"}},
        {"chain file missing", {"--module", module, "/nonexistent/chain.xml"}, 2, {"/nonexistent/chain.xml"}},
        {"override without a value", {"--module", module, "--arg", "send_flag"}, 2, {"expected KEY=VALUE"}},
        {"unknown encoding", {"--module", module, "--encoding", "latin1"}, 2, {"--encoding"}},
        {"negative duration", {"--module", module, "--duration", "-1"}, 2, {"'-1' is not a duration"}},
        {"a warm-up as long as the run",
         {"--module", module, "--duration", "2", "--warmup", "3"},
         2,
         {"--warmup 3 s is not shorter than the run (2 s)"}},
        // One form of hint for commands, options and abbreviations of options.
        {"mistyped command", {"plto", "a.json"}, 2, {"error: unknown command plto; did you mean plot?"}},
        {"abbreviated option",
         {"--max-p", "2ms"},
         2,
         {"error: unknown option --max-p; did you mean --max-p99?"}},
        {"abbreviation of two options",
         {"--manag", "1"},
         2,
         {"unknown option --manag; did you mean --manage or --manage-every?"}},
        {"mistyped option of a command", {"plot", "--ouput", "x", "a.json"}, 2, {"did you mean --output?"}},
        {"repeat without a request",
         {"--module", module, "--manage-every", "1"},
         2,
         {"--manage-every requires --manage"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // A host that wrongly accepted the arguments would start a run, and one second keeps that
        // run short. The negative duration and the long warm-up bring their own --duration, which
        // a second one would interfere with. The arguments are a copy because the case is const.
        if (std::find(args.begin(), args.end(), "--duration") == args.end())
            args.insert(args.end(), {"--duration", "1"});
        auto r = RunHost(args);
        // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after
        // it.
        EXPECT_EQ(r.status, c.status) << r.err;
        // Each fragment is looked for by itself, so their order on stderr and the text between
        // them are free to change.
        for (const auto& message : c.messages) EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        // The bare word is searched for, without the host's prefix, so a summary on stdout in
        // another form would be noticed too.
        EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
    }
}

}  // namespace
