/*
 * Turns run summaries into one self-contained HTML page. WriteReport checks each document and
 * reads it into a RunView, loads the chart library, then writes what ReportHtml returns.
 * ReportHtml sorts the views into groups, appends tables and canvas elements to the body, and
 * gathers the matching chart data in one JSON array that is embedded after the body. Text passes
 * through an escaper that fits its place: Html for markup, ScriptJson for the data element,
 * ScriptText for code. The groups hold pointers into the vector of runs, which must stay unchanged
 * while the page is built.
 */
#include "host/results/run_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

#include "host/results/chart_model.h"
#include "host/results/report_assets.h"
#include "host/results/run_identity.h"
#include "host/text/input_file.h"

namespace plexa_host {

namespace {

// Text as HTML: what could open markup or end an attribute is escaped.
std::string Html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the source characters, so the ampersand of an entity just written is not
    // escaped a second time. Both kinds of quote are covered, so the result fits an attribute in
    // either.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// JSON for a <script type="application/json"> element: nothing in it can
// end the element or start markup, whatever its texts hold.
std::string ScriptJson(const Json& json) {
    // No indentation, non-ASCII characters written as escapes, and invalid UTF-8 replaced: with
    // the default handler a bad byte in a summary would throw and end the report.
    const std::string text = json.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// Code for a <script> element: a "</script" or "<!--" inside it would end or bend the element.
std::string ScriptText(std::string code) {
    for (const char* bad : {"</script", "</SCRIPT", "<!--"}) {
        // The backslash goes in after the opening angle bracket. In a JavaScript string literal
        // the escaped slash still reads as a plain slash, so the string's value stays the same.
        // The search resumes two characters on, behind the bracket and the new backslash.
        const std::string from = bad;
        for (size_t at = code.find(from); at != std::string::npos; at = code.find(from, at + 2))
            code.insert(at + 1, "\\");
    }
    return code;
}

const char* StyleName(ChartLine::Style style) {
    switch (style) {
        case ChartLine::Style::Seconds:
            return "seconds";
        case ChartLine::Style::Dashed:
            return "dashed";
        case ChartLine::Style::Points:
            return "points";
        case ChartLine::Style::Rings:
            return "rings";
        case ChartLine::Style::Marker:
            return "marker";
        case ChartLine::Style::Line:
            // Line leaves the switch for the shared return, which also gives a value outside the
            // enumeration a name.
            break;
    }
    return "line";
}

// A coordinate to the precision a picture shows: the page stays small.
double Coordinate(double value) {
    // Zero has no logarithm, and JSON has no form for infinity or NaN, so these become 0 before
    // the scale is worked out.
    if (value == 0 || !std::isfinite(value)) return 0;
    // Keeps about five significant digits: for 1234.567 the logarithm rounds up to 4, the scale is
    // 10, and the result 1234.6. For 0.012345678 it rounds up to -1, the scale is a million, and
    // the result 0.012346.
    const double scale = std::pow(10, 5 - std::ceil(std::log10(std::fabs(value))));
    return std::round(value * scale) / scale;
}

Json AxisJson(const ChartAxis& a) {
    // Started as an explicit array, so an axis without ticks gives an empty list and not null.
    // ChartJson does the same for its lists.
    Json ticks = Json::array();
    for (const auto& [at, label] : a.ticks) ticks.push_back({at, label});
    return {{"title", a.title}, {"min", a.min}, {"max", a.max}, {"log", a.log}, {"ticks", std::move(ticks)}};
}

Json ChartJson(const Chart& c) {
    Json lines = Json::array();
    for (const ChartLine& l : c.lines) {
        Json points = Json::array();
        // Each point becomes a two-element array, x then y. Just the points are rounded; axis
        // bounds, ticks, shaded spans and marks keep their full values.
        for (const auto& p : l.points) points.push_back({Coordinate(p[0]), Coordinate(p[1])});
        lines.push_back({{"label", l.label},
                         {"style", StyleName(l.style)},
                         {"color", ChartColor(l.color)},
                         {"points", std::move(points)},
                         {"tips", l.tips}});
    }
    Json shaded = Json::array();
    for (const auto& [from, to] : c.shaded) shaded.push_back({from, to});
    Json marks = Json::array();
    for (const auto& [at, label] : c.marks) marks.push_back({at, label});
    return {{"id", c.id},
            {"title", c.title},
            {"x", AxisJson(c.x)},
            {"y", AxisJson(c.y)},
            {"lines", std::move(lines)},
            {"shaded", std::move(shaded)},
            {"shadedLabel", c.shadedLabel},
            {"marks", std::move(marks)}};
}

std::string Table(const ViewTable& t) {
    std::string out = "<h3>" + Html(t.title) + "</h3>\n<table>\n<tr>";
    for (const std::string& c : t.columns) out += "<th>" + Html(c) + "</th>";
    out += "</tr>\n";
    for (const auto& row : t.rows) {
        out += "<tr>";
        // The first cell is the row's label; the cells after it get the class for figures.
        for (size_t i = 0; i < row.size(); ++i)
            out += std::string(i == 0 ? "<td>" : "<td class=\"figure\">") + Html(row[i]) + "</td>";
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

// Labels down the side, one column a run: the rows every run has, in the first run's order.
std::string SideBySide(const std::vector<const RunView*>& runs,
                       std::vector<std::pair<std::string, std::string>> RunView::*rows, bool figures) {
    // Collects the union of the labels in the order they are first met: a label that just a later
    // run has is added at the end, and the other runs get an empty cell for it. The linear search
    // keeps that order, which a sorted set would lose.
    std::vector<std::string> labels;
    for (const RunView* r : runs)
        for (const auto& [label, text] : r->*rows)
            if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    std::string out = "<table>\n<tr><th></th>";
    for (const RunView* r : runs) out += "<th>" + Html(r->name) + "</th>";
    out += "</tr>\n";
    for (const std::string& label : labels) {
        out += "<tr><th>" + Html(label) + "</th>";
        for (const RunView* r : runs) {
            // Stays empty when this run lacks the label; if a run lists a label twice, the last
            // text is shown.
            std::string text = "";
            for (const auto& [l, t] : r->*rows)
                if (l == label) text = t;
            out += std::string(figures ? "<td class=\"figure\">" : "<td>") + Html(text) + "</td>";
        }
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

std::string Charts(const std::vector<Chart>& charts, const std::string& prefix, Json* all) {
    std::string out = "<div class=\"charts\">\n";
    // Taken by copy, since the id is changed here and the caller's charts are const. The canvas
    // and the chart's JSON must carry the same prefixed id, as that id is what ties the data to
    // its place in the page.
    for (Chart c : charts) {
        c.id = prefix + c.id;
        out += "<div class=\"chart\"><canvas id=\"" + Html(c.id) + "\"></canvas></div>\n";
        all->push_back(ChartJson(c));
    }
    return out + "</div>\n";
}

}  // namespace

std::string ChartLibraryPath() {
    const char* set = std::getenv("PLEXA_CHART_JS");
    // A variable that is set but empty counts as not set, and the path compiled into the host is
    // used.
    return set != nullptr && *set != '\0' ? set : PLEXA_CHART_JS_PATH;
}

bool ReadChartLibrary(std::string* text, std::string* error) {
    const std::string path = ChartLibraryPath();
    // The reader's reason goes into a string of its own, so that the message can put the path
    // before it and the remedy after it.
    std::string why;
    if (ReadInputFile(path, text, &why)) return true;
    *error = "the chart library " + path + " cannot be read (" + why +
             "): install Debian's libjs-chart.js, or name the file in PLEXA_CHART_JS";
    return false;
}

std::string ReportHtml(const std::vector<RunView>& runs, const std::string& chartLibrary) {
    // Groups in the order their first run came; a conducted run's agents go with it.
    std::vector<std::string> order;
    // Keyed for lookup; the map would sort the groups by key, so their order of appearance is kept
    // apart in order.
    std::map<std::string, std::vector<const RunView*>> groups;
    std::map<std::string, std::vector<const RunView*>> agentsOf;
    std::map<std::string, bool> conducted;
    // A pass of its own before the sorting: an agent may stand before its conducted run in the
    // list, and must still be recognised as belonging to it.
    for (const RunView& r : runs)
        if (!r.conductRunId.empty()) conducted[r.conductRunId] = true;
    for (const RunView& r : runs) {
        // An agent whose conducted run is not in this report is not set aside; it falls through
        // and is shown as a run of its own group.
        if (!r.agentOf.empty() && conducted.count(r.agentOf)) {
            agentsOf[r.agentOf].push_back(&r);
            continue;
        }
        // The lookup creates the group when it is new, and an empty list means this is its first
        // run. The test must come before the push, or the group would never enter order.
        if (groups[r.group].empty()) order.push_back(r.group);
        groups[r.group].push_back(&r);
    }
    std::string names;
    for (const RunView& r : runs) names += (names.empty() ? "" : ", ") + r.name;

    std::string body;
    std::vector<std::string> warnings;
    // Taken from the full list of runs, so the warnings of agents set aside above also reach the
    // top of the page.
    for (const RunView& r : runs) warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    if (warnings.empty()) {
        body +=
            "<p class=\"sound\">No warnings: every run ended soundly and met the thresholds it was "
            "given.</p>\n";
    } else {
        body += "<div class=\"warnings\"><strong>Warnings</strong>\n<ul>\n";
        for (const std::string& w : warnings) body += "<li>" + Html(w) + "</li>\n";
        body += "</ul></div>\n";
    }
    if (order.size() > 1)
        body += "<p class=\"key\">These runs are of " + std::to_string(order.size()) +
                " kinds, each shown apart: figures of different kinds do not compare.</p>\n";
    // One array for the whole page: each call of Charts appends to it, across groups and agents.
    Json charts = Json::array();
    int number = 0;
    for (const std::string& group : order) {
        const std::vector<const RunView*>& members = groups[group];
        // The same kinds of chart come up in each group, so ids get the group's number in front:
        // g1- for the first group, g2- for the second.
        const std::string prefix = "g" + std::to_string(++number) + "-";
        // A group is in order just when it got a run, so front() has an element.
        body += "<h2>" + Html(members.front()->groupTitle) + "</h2>\n";
        body += Charts(GroupCharts(members), prefix, &charts);
        body += "<h3>Figures after the warm-up</h3>\n" + SideBySide(members, &RunView::figures, true);
        body += "<h3>Runs and their settings</h3>\n" + SideBySide(members, &RunView::identity, false);
        for (const RunView* r : members) {
            auto agents = agentsOf.find(r->conductRunId);
            // A run that was not conducted has an empty id and gets no agents section.
            if (!r->conductRunId.empty() && agents != agentsOf.end()) {
                body += "<h3>" + Html("Agents of " + r->name + ", each its own run") + "</h3>\n";
                body += SideBySide(agents->second, &RunView::figures, true);
                body += Charts({AgentsChart(*r, agents->second)}, prefix + "agents-", &charts);
            }
            for (const ViewTable& t : r->tables) body += Table(t);
        }
    }

    // The order of the parts matters, as inline scripts run where they stand: the error listeners
    // come first, then the body with its canvases, the chart data, the library and last the page's
    // own script. The policy has to allow inline scripts and styles because they are all embedded
    // here.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        // Nothing may be fetched: the page holds all it shows.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
        "'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n"
        "<title>" +
        Html("Load-test report: " + names) +
        "</title>\n"
        "<style>\n" +
        std::string(ReportStyle()) +
        "</style>\n"
        // First of all, so that the errors of every later script are kept.
        "<script>window.reportErrors = [];\n"
        "window.addEventListener('error', function (e) { window.reportErrors.push(String(e.message)); });\n"
        "window.addEventListener('unhandledrejection', function (e) { "
        "window.reportErrors.push('unhandled rejection: ' + String(e.reason)); });\n"
        "document.addEventListener('securitypolicyviolation', function (e) { "
        "window.reportErrors.push('refused by the page policy: ' + e.blockedURI); });</script>\n"
        "</head>\n<body>\n<h1>Load-test report</h1>\n<p class=\"made\">" +
        Html(std::to_string(runs.size()) + (runs.size() == 1 ? " run: " : " runs: ") + names + "; written " +
             UtcIso8601(std::chrono::system_clock::now()) + " by plexa-host") +
        "</p>\n" + body + "<script id=\"report-data\" type=\"application/json\">" +
        ScriptJson({{"charts", std::move(charts)}}) + "</script>\n<script>\n" + ScriptText(chartLibrary) +
        "\n</script>\n<script>\n" + ScriptText(ReportScript()) + "</script>\n</body>\n</html>\n";
    return html;
}

bool WriteReport(const std::vector<Json>& documents, const std::vector<std::string>& names,
                 const std::string& path, std::string* error) {
    std::vector<RunView> runs;
    for (size_t i = 0; i < documents.size(); ++i) {
        // Names may be fewer than documents: the second document without a name is called run 2.
        const std::string name = i < names.size() ? names[i] : "run " + std::to_string(i + 1);
        std::string why;
        // One document that cannot be shown ends the whole report, with its name in the error.
        if (!ShowableSummary(documents[i], &why)) {
            *error = name + ": " + why;
            return false;
        }
        runs.push_back(ReadRunView(documents[i], name));
    }
    std::string library;
    // Read before the output is opened, so a missing library or a refused document leaves an
    // existing report at path untouched.
    if (!ReadChartLibrary(&library, error)) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << ReportHtml(runs, library);
    // Closed before the check, because buffered data may not fail until it is flushed. A failed
    // open is caught by the same check, as the stream then ignores the writes.
    file.close();
    if (!file) *error = "cannot write " + path;
    return static_cast<bool>(file);
}

}  // namespace plexa_host
