/*
 * Turns groups of runs into one gnuplot script and has gnuplot draw a PNG for each chart that has
 * points. DrawPictures collects the runs by group, gets each group's charts from GroupCharts and
 * appends what ChartScript writes for them; only then is the script saved and run. Since one
 * gnuplot session draws all the charts, settings carry over from one to the next, and each chart
 * has to reset or overwrite what the previous one set. Titles, labels and file names enter the
 * script through GnuplotQuoted, numbers through Number.
 */
#include "host/results/plot_pictures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "host/results/chart_model.h"
#include "host/results/run_gnuplot.h"

namespace plexa_host {

namespace {

// Nine significant digits without trailing zeros: 0.5 stays "0.5", 1234567890123 becomes
// "1.23456789e+12".
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Ticks at 1 and 1000 labelled "1" and "1k" become ('1' 1, '1k' 1000): gnuplot wants the label
// before the position.
std::string Tics(const std::vector<std::pair<double, std::string>>& ticks) {
    std::string out = "(";
    for (size_t i = 0; i < ticks.size(); ++i)
        out += (i ? ", " : "") + GnuplotQuoted(ticks[i].second) + " " + Number(ticks[i].first);
    return out + ")";
}

std::string Axis(const char* name, const ChartAxis& axis) {
    std::string s;
    // The unset is needed as well: a log scale of the chart before would otherwise stay on.
    s += std::string(axis.log ? "set logscale " : "unset logscale ") + name + "\n";
    // A hair wider, so that gnuplot keeps the ticks on the ends of a log scale.
    const double widen = axis.log ? 1.001 : 1;
    // A log axis from 1 to 1000 gets the range [0.999000999:1001]; a linear one keeps its ends.
    s += std::string("set ") + name + "range [" + Number(axis.min / widen) + ":" + Number(axis.max * widen) +
         "]\n";
    s += std::string("set ") + name + "tics " + Tics(axis.ticks) + "\n";
    s += std::string("set ") + name + "label " + GnuplotQuoted(axis.title) + "\n";
    return s;
}

std::string With(const ChartLine& line) {
    const std::string colour = " lc rgb '" + std::string(ChartColor(line.color)) + "'";
    switch (line.style) {
        case ChartLine::Style::Dashed:
            return "with lines lw 2 dt 2" + colour;
        case ChartLine::Style::Points:
            return "with linespoints lw 2 pt 7 ps 1.2" + colour;
        case ChartLine::Style::Rings:
            return "with points pt 6 ps 3 lw 2" + colour;
        case ChartLine::Style::Marker:
            return "with points pt 3 ps 3 lw 2" + colour;
        case ChartLine::Style::Seconds:
            return "with linespoints lw 2 pt 7 ps 0.6" + colour;
        // Leaves the switch for the plain solid line below, which also serves a value outside the
        // named styles.
        case ChartLine::Style::Line:
            break;
    }
    return "with lines lw 2" + colour;
}

// One chart: its data as blocks of the script, then its plot.
std::string ChartScript(const Chart& chart, const std::string& picture, int number) {
    // Naming the next output also makes gnuplot finish the picture before it; the last one is
    // finished when gnuplot exits.
    std::string s = "\nset output " + GnuplotQuoted(picture) + "\n";
    s += "set title " + GnuplotQuoted(chart.title) + "\n";
    // Shading, labels and arrows outlive a plot, so the previous chart's would show up in this
    // one.
    s += "unset object\nunset label\nunset arrow\n";
    s += Axis("x", chart.x) + Axis("y", chart.y);
    for (const auto& [from, to] : chart.shaded) {
        // The x values are on the chart's own scale, while "graph 0" and "graph 1" are the bottom
        // and top of the plot area, so the band fills the height whatever the y range is.
        s += "set object rect from " + Number(from) + ", graph 0 to " + Number(to) +
             ", graph 1 fc rgb '#e8e8e8' fs solid noborder behind\n";
        s += "set label " + GnuplotQuoted(chart.shadedLabel) + " at " + Number((from + to) / 2) +
             ", graph 0.93 center\n";
    }
    for (const auto& [x, label] : chart.marks) {
        s += "set arrow from " + Number(x) + ", graph 0 to " + Number(x) +
             ", graph 1 nohead dt 3 lc rgb '#999999'\n";
        s += "set label " + GnuplotQuoted(label) + " at " + Number(x) + ", graph 0.96 offset 0.5,0\n";
    }
    std::string plot;
    for (size_t i = 0; i < chart.lines.size(); ++i) {
        const ChartLine& line = chart.lines[i];
        if (line.points.empty()) continue;
        // The chart number keeps block names apart across the script: the second line of chart 3
        // is $c3_1. Lines skipped as empty leave gaps in the numbering, which does no harm.
        const std::string block = "$c" + std::to_string(number) + "_" + std::to_string(i);
        s += block + " << EOD\n";
        for (const auto& p : line.points) s += Number(p[0]) + " " + Number(p[1]) + "\n";
        s += "EOD\n";
        // Collected apart from the data, because every block must be defined before the one plot
        // command that names it. The backslash continues that command on the next line.
        plot += std::string(plot.empty() ? "plot " : ", \\\n     ") + block + " using 1:2 " + With(line) +
                " title " + GnuplotQuoted(line.label);
    }
    return s + plot + "\n";
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closed before the check, so that a failure to flush the last buffered bytes is noticed too.
    file.close();
    if (!file) *error = "cannot write " + path;
    return static_cast<bool>(file);
}

}  // namespace

// A quote is doubled, as gnuplot expects inside single quotes: it's becomes 'it''s'. A line break
// becomes a space, since it would end the command in the middle of the string.
std::string GnuplotQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "''";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out + "'";
}

bool DrawPictures(const std::vector<RunView>& runs, const std::string& directory,
                  std::vector<std::string>* pictures, std::string* error) {
    // The groups in the order their first run came.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const RunView*>> groups;
    for (const RunView& r : runs) {
        // The lookup creates an empty list for a new group, so an empty list means its first run.
        if (groups[r.group].empty()) order.push_back(r.group);
        groups[r.group].push_back(&r);
    }
    std::string script =
        "set encoding utf8\n"
        "set terminal pngcairo size 1000,600 font 'Sans,11' noenhanced\n"
        "set key outside bottom center horizontal maxrows 4\nset grid\n";
    int number = 0;
    for (const std::string& group : order) {
        const std::string suffix = order.size() > 1 ? "-" + GroupSlug(group) : "";
        for (const Chart& chart : GroupCharts(groups[group])) {
            bool drawn = false;
            for (const ChartLine& line : chart.lines) drawn = drawn || !line.points.empty();
            // Without points ChartScript would write no plot command, so such a chart gets neither
            // a picture nor a number.
            if (!drawn) continue;
            const std::string picture =
                (std::filesystem::path(directory) / (chart.id + suffix + ".png")).string();
            // The kind of run in every title: what the latency is, what the rate counts.
            Chart titled = chart;
            titled.title += " (" + groups[group].front()->groupTitle + ")";
            script += ChartScript(titled, picture, ++number);
            // Listed before gnuplot has run: when DrawPictures returns false, the names here do
            // not prove that the files exist.
            pictures->push_back(picture);
        }
    }
    const std::string path = (std::filesystem::path(directory) / "plot.gnuplot").string();
    return WriteText(path, script, error) && RunGnuplot(path, error);
}

}  // namespace plexa_host
