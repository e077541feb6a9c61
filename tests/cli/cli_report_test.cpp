// The HTML report as a person opens it: written for a rated run (--report),
// for a run in stages, for two runs overlaid, for a sweep and for a conducted
// run with its agents, each opened in headless Chromium, which must load it
// without a script error, fetch nothing, and draw every chart the page holds
// (its points inside the plot area, pixels painted). Texts from a hostile summary stay
// text in the file and in the page.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_process.h"
#include "tests/cli/cli_run_files.h"
#include "tests/support/headless_browser.h"

namespace {

using cli_test::Args;
using cli_test::ReadFile;
using cli_test::RunHost;
using Json = nlohmann::ordered_json;

std::string Temp(const std::string& name) { return std::string(PLEXA_TEST_TMP) + "/report_" + name; }

void Write(const std::string& path, const Json& json) {
    std::ofstream(path, std::ios::binary) << json.dump(2);
}

// Markup that would run or show as markup if a text were not escaped.
const char* const kHostile[] = {"\"><script>window.injected=1</script>", "<img src=x onerror=alert(1)>",
                                "<svg onload=alert(3)>", "</script><b>bold</b>"};

struct Report {
    const char* what;
    std::string html;
    std::map<std::string, size_t> charts;  // id: datasets
};

void ExpectDrawn(const std::string& browser, const Report& r) {
    SCOPED_TRACE(r.what);
    const headless_browser::Page page = headless_browser::Open(browser, r.html, PLEXA_TEST_TMP);
    ASSERT_TRUE(page.opened) << page.log;
    ASSERT_TRUE(page.state.is_object()) << "the report's script did not finish:\n" << page.log;
    EXPECT_EQ(page.state["errors"], nlohmann::json::array()) << page.state.dump();
    EXPECT_EQ(page.state["fetched"], 0) << "the page fetched something";
    EXPECT_EQ(page.state["canvases"], r.charts.size());
    std::map<std::string, size_t> drawn;
    for (const auto& c : page.state["charts"]) {
        const std::string id = c["id"];
        drawn[id] = c["datasets"];
        for (const auto& inside : c["inside"])
            EXPECT_GT(inside.get<int>(), 0) << id << ": a line drew no point";
        EXPECT_GT(c["painted"].get<int>(), 2000) << id;
    }
    EXPECT_EQ(drawn, r.charts);
    std::string log;
    const std::string png = r.html + ".png";
    EXPECT_TRUE(headless_browser::Screenshot(browser, r.html, png, 1300, 1600, PLEXA_TEST_TMP, &log)) << log;
    EXPECT_EQ(ReadFile(png).rfind("\x89PNG", 0), 0u);
}

TEST(CliReport, EachReportLoadsInABrowserAndDrawsEveryChart) {
    const std::string a = Temp("a.json"), b = Temp("b.json"), rated = Temp("rated.json");
    ASSERT_EQ(RunHost(Args({"-d", "2", "--json", a})).status, 0);
    ASSERT_EQ(RunHost(Args({"-d", "2", "--arg", "sendthread_num=1", "--json", b})).status, 0);
    // --report on the run itself.
    const std::string ratedHtml = Temp("rated.html");
    auto run = RunHost(Args({"-d", "2", "--rate", "5000", "--json", rated, "--report", ratedHtml}));
    ASSERT_EQ(run.status, 0) << run.err;

    // Stages of rates, as a run given them writes them: each second's target, and the stages' list.
    Json staged = cli_test::ReadJson(rated);
    for (size_t i = 0; i < staged["series"].size(); ++i)
        staged["series"][i]["target_per_s"] = i == 0 ? 2000 : 5000;
    staged["stages"] = Json::array();
    for (int i = 0; i < 2; ++i)
        staged["stages"].push_back({{"index", i},
                                    {"start_s", i},
                                    {"duration_s", 1},
                                    {"from_per_s", i == 0 ? 2000 : 5000},
                                    {"to_per_s", 5000},
                                    {"target_requests", 3500},
                                    {"started", 3500},
                                    {"achieved_per_s", 3500},
                                    {"held", i == 1},
                                    {"latency_ns", {{"p50", 20000}, {"p99", 90000}}},
                                    {"service_time_ns", {{"p50", 18000}, {"p99", 80000}}}});
    Write(Temp("staged.json"), staged);
    auto stages = RunHost({"report", Temp("staged.json"), "-o", Temp("staged.html")});
    ASSERT_EQ(stages.status, 0) << stages.err;
    const std::string stagedPage = ReadFile(Temp("staged.html"));
    EXPECT_NE(stagedPage.find("Stages of report_staged.json"), std::string::npos);
    EXPECT_NE(stagedPage.find("stage 0 did not hold its rate"), std::string::npos) << "a warning at the top";

    auto two = RunHost({"report", a, b, "-o", Temp("two.html")});
    ASSERT_EQ(two.status, 0) << two.err;
    auto sweep = RunHost({"report", std::string(PLEXA_SOURCE_DIR) + "/tests/cli/fixtures/sweep.json", "-o",
                          Temp("sweep.html")});
    ASSERT_EQ(sweep.status, 0) << sweep.err;

    // A conducted run, as conduct writes it: the merged summary names its agents, and each
    // agent's own names the run; every text a peer could choose is hostile.
    Json merged = cli_test::ReadJson(a);
    Json agentA = cli_test::ReadJson(a), agentB = cli_test::ReadJson(b);
    const Json agents = Json::array({{{"name", kHostile[1]},
                                      {"host", "gen-1"},
                                      {"finished", true},
                                      {"status", 0},
                                      {"round_trip_ns", 400000},
                                      {"clock_offset_ns", -20000},
                                      {"start_late_ns", 100},
                                      {"start_offset_ns", 300000}},
                                     {{"name", "gen-2"},
                                      {"host", kHostile[3]},
                                      {"finished", true},
                                      {"status", 0},
                                      {"round_trip_ns", 500000},
                                      {"clock_offset_ns", 30000},
                                      {"start_late_ns", 80},
                                      {"start_offset_ns", -200000}}});
    merged["chain"] = kHostile[0];
    merged["conduct"] = {{"run_id", "r1"},
                         {"agents_asked", 3},
                         {"agents_finished", 2},
                         {"start_skew_ns", 500000},
                         {"clock_uncertainty_ns", 250000},
                         {"agents", agents},
                         {"missing", {{{"name", "gen-3"}, {"problem", kHostile[3]}}}}};
    merged["nats"] = {{"hosts",
                       {{{"name", kHostile[2]},
                         {"answered", 10},
                         {"late", 0},
                         {"refused", 0},
                         {"latency_ns", {{"samples", 10}, {"p50", 1000}, {"p99", 2000}, {"max", 3000}}}}}}};
    agentA["conduct"] = {{"run_id", "r1"}, {"agent", agents[0]}};
    agentB["conduct"] = {{"run_id", "r1"}, {"agent", agents[1]}};
    const std::string mergedPath = Temp("<em>conducted.json");
    Write(mergedPath, merged);
    Write(Temp("agent-a.json"), agentA);
    Write(Temp("agent-b.json"), agentB);
    auto conducted = RunHost(
        {"report", mergedPath, Temp("agent-a.json"), Temp("agent-b.json"), "-o", Temp("conducted.html")});
    ASSERT_EQ(conducted.status, 0) << conducted.err;
    const std::string page = ReadFile(Temp("conducted.html"));
    for (const char* hostile : kHostile) EXPECT_EQ(page.find(hostile), std::string::npos) << hostile;
    EXPECT_EQ(page.find("<em>conducted"), std::string::npos);
    EXPECT_NE(page.find("&lt;svg onload=alert(3)&gt;"), std::string::npos)
        << "the serve's name is shown as text";

    const Report reports[] = {
        {"a rated run", ratedHtml, {{"g1-throughput", 2}, {"g1-latency", 2}, {"g1-latency_vs_rate", 2}}},
        {"two runs overlaid", Temp("two.html"), {{"g1-throughput", 2}, {"g1-latency", 2}}},
        {"a run in stages",
         Temp("staged.html"),
         {{"g1-throughput", 2}, {"g1-latency", 2}, {"g1-latency_vs_rate", 2}}},
        // The p99 and service p99 of each step, the bound, the knee and the steps not held.
        {"a sweep", Temp("sweep.html"), {{"g1-latency_vs_rate", 5}}},
        // The agents' own summaries are drawn with their run, not as runs of their own.
        {"a conducted run",
         Temp("conducted.html"),
         {{"g1-throughput", 1}, {"g1-latency", 1}, {"g1-agents-agents", 3}}},
    };
    const std::string browser = headless_browser::Find();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs Debian's; PLEXA_CHROMIUM names "
                        "another): the reports were written but not opened in a browser";
    for (const Report& r : reports) ExpectDrawn(browser, r);
}

TEST(CliReport, ARunThatCannotWriteItsReportSaysSoBeforeItStarts) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* message;
    };
    const Case cases[] = {
        {"no chart library",
         Args({"-d", "1", "--report", Temp("never.html")}),
         {"PLEXA_CHART_JS=/nonexistent/chart.js"},
         "--report "},
        {"folder missing",
         Args({"-d", "1", "--report", "/nonexistent/dir/r.html"}),
         {},
         "the folder /nonexistent/dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cli_test::RunSetup setup;
        setup.args = c.args;
        setup.env = c.env;
        auto r = RunHost(setup);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("[plexa-host] summary"), std::string::npos) << "the run did not start";
    }
    cli_test::RunSetup missing;
    missing.args = {"report", std::string(PLEXA_SOURCE_DIR) + "/tests/cli/fixtures/sweep.json", "-o",
                    Temp("x.html")};
    missing.env = {"PLEXA_CHART_JS=/nonexistent/chart.js"};
    auto r = RunHost(missing);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("install Debian's libjs-chart.js"), std::string::npos) << r.err;
    auto notSummary =
        RunHost({"report", std::string(PLEXA_SOURCE_DIR) + "/examples/async.xml", "-o", Temp("y.html")});
    EXPECT_EQ(notSummary.status, 2) << notSummary.err;

    // A summary with a text where a count belongs is refused by name, by the report and the pictures alike.
    const std::string good = Temp("good.json"), bad = Temp("bad.json");
    ASSERT_EQ(RunHost(Args({"-d", "1", "--json", good})).status, 0);
    Json summary = cli_test::ReadJson(good);
    summary["answered"] = "lots";
    Write(bad, summary);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"report", bad, "-o", Temp("bad.html")},
          std::vector<std::string>{"plot", bad, "-o", Temp("bad_plots")}}) {
        auto refused = RunHost(command);
        EXPECT_EQ(refused.status, 2) << command[0] << ": " << refused.err;
        EXPECT_NE(refused.err.find("answered"), std::string::npos) << refused.err;
    }
}

}  // namespace
