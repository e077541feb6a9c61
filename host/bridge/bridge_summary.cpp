/*
 * Turns a request bridge's counters and per-serve figures into label and value lines, a JSON
 * object and the counts for one point of a time series. Each of these takes its own copy of the
 * bridge's statistics when it is called. The series counts are stored under names made from the
 * transport's key and a column, and the JSON report later looks them up in the series records by
 * the same names, so both depend on one column list. The JSON also carries warnings about a serve
 * whose figures differ strongly from those of the others.
 */
#include "host/bridge/bridge_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "host/results/figure_format.h"
#include "host/results/summary_json.h"

namespace plexa_bridge {

namespace {

// An empty histogram is answered in words, so no percentile is computed from nothing.
std::string Percentiles(const plexa_host::CLatencyHistogram& h) {
    if (h.Count() == 0) return "no samples";
    return "p50 " + plexa_host::FormatLatency(h.Percentile(0.50)) + ", p99 " +
           plexa_host::FormatLatency(h.Percentile(0.99)) + ", max " + plexa_host::FormatLatency(h.Max());
}

// Fixed to three decimals, so 1.5 gives "1.500"; snprintf cuts a longer text at the buffer's size
// instead of writing past it.
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// The "per_second" columns, in their order; the series holds each as
// "<key>_<column>" ("nats_answered").
constexpr const char* kSecondColumns[] = {"answered", "timed_out", "refused", "disconnects", "reconnects"};

// The counts are written and read back through this one function, so a change of the name format
// stays matched on both sides.
std::string SeriesName(const CRequestBridge& bridge, const char* column) {
    return std::string(bridge.Names().key) + "_" + column;
}

// A linear search in which the first match wins. An absent name gives 0, so a record without the
// bridge's counts still yields a full row.
uint64_t Named(const plexa_host::NamedCounts& counts, const std::string& name) {
    for (const auto& [key, value] : counts)
        if (key == name) return value;
    return 0;
}

// Both reports subtract this sum from the time-outs to find how many name no serve; without hosts
// it is 0.
uint64_t LateInAll(const std::vector<ServeHostFigures>& hosts) {
    uint64_t late = 0;
    for (const ServeHostFigures& h : hosts) late += h.late;
    return late;
}

// What of the time-outs the serves' late replies name: a reply that comes
// after its time-out names its serve; a request that never had one names none.
std::string TimedOutByServe(const BridgeStats& s, const std::vector<ServeHostFigures>& hosts) {
    // Without time-outs the empty text leaves the caller's line as it is.
    if (s.timed_out == 0) return {};
    std::string named;
    for (const ServeHostFigures& h : hosts)
        if (h.late) named += (named.empty() ? "" : ", ") + h.name + " " + std::to_string(h.late);
    const uint64_t late = LateInAll(hosts);
    // With 10 time-outs and serves that sent 4 and 3 late replies, 3 stay unnamed. The comparison
    // keeps the unsigned subtraction from wrapping when there are more late replies than
    // time-outs.
    const uint64_t unnamed = s.timed_out > late ? s.timed_out - late : 0;
    return "; " + (named.empty() ? std::string("none") : named) + " named by a late reply, " +
           std::to_string(unnamed) + " got no reply and name no serve";
}

std::string Tenths(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

// Holds each serve against the rest by silence, by round-trip p99 and by late replies. A serve
// gets at most one warning, with its reasons joined by "; ".
std::vector<std::string> ServeWarnings(const std::vector<ServeHostFigures>& hosts) {
    std::vector<std::string> warnings;
    // A lone serve has no others to be compared with.
    if (hosts.size() < 2) return warnings;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const ServeHostFigures& h = hosts[i];
        std::vector<uint64_t> p99s;
        uint64_t othersLate = 0;
        for (size_t j = 0; j < hosts.size(); ++j) {
            if (j == i) continue;
            othersLate = std::max(othersLate, hosts[j].late);
            // With fewer than 100 samples a p99 is little more than the slowest reply, so such a
            // serve is left out of the comparison; the same floor holds below for the serve being
            // judged.
            if (hosts[j].round_trips.Count() >= 100) p99s.push_back(hosts[j].round_trips.Percentile(0.99));
        }
        std::string why;
        auto add = [&why](const std::string& text) { why += (why.empty() ? "" : "; ") + text; };
        if (h.silent_s > 0)
            add("answered nothing for " + Tenths(h.silent_s) + " s from " + Tenths(h.silent_from_s) +
                " s into the run while the others answered");
        if (!p99s.empty() && h.round_trips.Count() >= 100) {
            std::sort(p99s.begin(), p99s.end());
            // For an even number of values this is the upper of the middle two: p99s of 2 ms and 4
            // ms give 4 ms.
            const uint64_t median = p99s[p99s.size() / 2];
            const uint64_t p99 = h.round_trips.Percentile(0.99);
            // Both the ratio and a gap of 50 ms (in nanoseconds) are needed. 60 ms against 5 ms
            // warns; 10 ms against 0.5 ms is 20 times as much but only 9.5 ms apart, so it does
            // not. The ratio is tested first, which also keeps the unsigned subtraction from
            // wrapping.
            if (p99 >= 10 * median && p99 - median >= 50'000'000)
                add("round-trip p99 " + plexa_host::FormatLatency(p99) + " against " +
                    plexa_host::FormatLatency(median) + " at the others");
        }
        // Measured against the worst of the others, not their sum. If that one has 15 late
        // replies, 160 are needed; if the others have none, the ratio asks for only 10 and the
        // floor of 100 decides.
        if (h.late >= 100 && h.late >= 10 * (othersLate + 1))
            add(std::to_string(h.late) + " late replies (after their time-out) against " +
                std::to_string(othersLate) + " at the others");
        if (!why.empty()) warnings.push_back("serve " + h.name + " stands apart: " + why);
    }
    return warnings;
}

plexa_host::NamedCounts BridgeSeriesCounts(const CRequestBridge& bridge) {
    const BridgeStats s = bridge.Stats();
    // The values must stand in the order of kSecondColumns, since the loop pairs them by index.
    // The three kinds of refusal are added into one column here, while the summaries list them
    // apart.
    const uint64_t values[] = {s.answered, s.timed_out, s.refused + s.refused_by_serve + s.refused_by_broker,
                               s.disconnects, s.reconnects};
    plexa_host::NamedCounts counts;
    for (size_t i = 0; i < std::size(values); ++i)
        counts.emplace_back(SeriesName(bridge, kSecondColumns[i]), values[i]);
    return counts;
}

// The main counts are shown even at 0; the rarer ones get a line only when they happened, so a
// missing line means zero.
std::vector<std::pair<std::string, std::string>> BridgeSummaryLines(const CRequestBridge& bridge) {
    BridgeStats s = bridge.Stats();
    std::vector<std::pair<std::string, std::string>> out;
    auto line = [&out](const char* label, const std::string& value) { out.emplace_back(label, value); };
    out.emplace_back(std::string(bridge.Names().label) + " server",
                     bridge.DisplayUrl() + " " + bridge.DestinationKind() + " " + bridge.Destination());
    if (bridge.Mode() == RequestMode::kTarget) line("answered by", "the service on it (target)");
    line("real answers", std::to_string(s.answered));
    line("timed out", std::to_string(s.timed_out) + " (answered by the bridge, not counted as answers)" +
                          TimedOutByServe(s, bridge.Hosts()));
    line("late replies", std::to_string(s.late) + " (after their time-out, released)");
    line("refused, no link", std::to_string(s.refused));
    if (s.refused_by_serve)
        line("refused by serve", std::to_string(s.refused_by_serve) + " (passed on marked as refused)");
    if (s.refused_by_broker)
        line("refused by broker", std::to_string(s.refused_by_broker) + " (passed on marked as refused)");
    if (s.undeliverable) line("undeliverable", std::to_string(s.undeliverable));
    if (s.malformed) line("malformed replies", std::to_string(s.malformed));
    if (s.no_responders)
        line("no responders",
             std::to_string(s.no_responders) + " (nobody served the " + bridge.DestinationKind() + ")");
    // The first sending is not a resend, hence the + 1: two resends read "sent 3 times".
    if (s.registration_resends)
        line("registration",
             "sent " + std::to_string(s.registration_resends + 1) + " times until a serve answered" +
                 (s.registration_repeats ? " (" + std::to_string(s.registration_repeats) + " answered twice)"
                                         : std::string()));
    if (s.answered_at_stop)
        line("answered at stop", std::to_string(s.answered_at_stop) + " (after the client stopped)");
    if (s.dropped_at_stop) line("open at stop", std::to_string(s.dropped_at_stop));
    line("reconnects", std::to_string(s.reconnects) + " after " + std::to_string(s.disconnects) +
                           " disconnects, " + Seconds(s.disconnected_s) + " s without a link" +
                           (s.lost ? "; closed for good" : ""));
    for (const ServeHostFigures& h : bridge.Hosts()) {
        std::string value = std::to_string(h.answered) + " answers, " + std::to_string(h.late) + " late";
        if (h.refused) value += ", " + std::to_string(h.refused) + " refused";
        value += "; " + Percentiles(h.round_trips);
        out.emplace_back("serve " + h.name, value);
    }
    return out;
}

std::string BridgeSummaryJson(const CRequestBridge& bridge,
                              const std::vector<plexa_host::SeriesRecord>& series) {
    BridgeStats s = bridge.Stats();
    plexa_host::Json hosts = plexa_host::Json::array();
    // Fetched once, so that the host entries, the late total and the warnings all describe the
    // same moment.
    const std::vector<ServeHostFigures> figures = bridge.Hosts();
    const uint64_t late = LateInAll(figures);
    for (const ServeHostFigures& h : figures) {
        const plexa_host::CLatencyHistogram& r = h.round_trips;
        // Decides whether the percentiles are asked for at all; an empty histogram writes 0 for
        // them, and "samples" tells that 0 from a measured one.
        const bool any = r.Count() > 0;
        // The buckets too, so that merge computes the percentiles of several runs' serve again.
        plexa_host::Json latency;
        plexa_host::PutLatency(r, &latency);
        // Silences go out as whole milliseconds, 0.25 s as 250. A negative start is raised to 0
        // first, because converting it to unsigned would give a huge number.
        hosts.push_back({{"name", h.name},
                         {"answered", h.answered},
                         {"late", h.late},
                         {"refused", h.refused},
                         {"longest_silence_ms", static_cast<uint64_t>(std::llround(h.silent_s * 1000))},
                         {"longest_silence_from_ms",
                          static_cast<uint64_t>(std::llround(std::max(0.0, h.silent_from_s) * 1000))},
                         {"latency_ns",
                          {{"samples", r.Count()},
                           {"p50", any ? r.Percentile(0.50) : 0},
                           {"p99", any ? r.Percentile(0.99) : 0},
                           {"max", r.Max()}}},
                         {"histogram_ns", {{"buckets", std::move(latency["histogram_ns"]["buckets"])}}}});
    }
    plexa_host::Json seconds = plexa_host::Json::array();
    plexa_host::Json columns = plexa_host::Json::array();
    for (const char* column : kSecondColumns) columns.push_back(column);
    // One row per record, filled in the order of kSecondColumns, so that entry i of a row belongs
    // to entry i of "per_second_columns".
    for (const plexa_host::SeriesRecord& r : series) {
        plexa_host::Json row = plexa_host::Json::array();
        for (const char* column : kSecondColumns) row.push_back(Named(r.side, SeriesName(bridge, column)));
        seconds.push_back(std::move(row));
    }
    // Unlike the text lines, these counters are written at zero too, so a reader finds the same
    // keys after every run. The time without a link is rounded to milliseconds: 1.23456 becomes
    // 1.235.
    plexa_host::Json j = {{"published", s.published},
                          {"answered", s.answered},
                          {"registrations", s.registrations},
                          {"timed_out", s.timed_out},
                          {"late", s.late},
                          {"refused", s.refused},
                          {"refused_by_serve", s.refused_by_serve},
                          {"undeliverable", s.undeliverable},
                          {"malformed", s.malformed},
                          {"no_responders", s.no_responders},
                          {"registration_resends", s.registration_resends},
                          {"registration_repeats", s.registration_repeats},
                          {"answered_at_stop", s.answered_at_stop},
                          {"open_at_stop", s.dropped_at_stop},
                          {"disconnects", s.disconnects},
                          {"reconnects", s.reconnects},
                          {"disconnected_s", std::round(s.disconnected_s * 1000.0) / 1000.0},
                          {"lost", s.lost},
                          {"timed_out_unnamed", s.timed_out > late ? s.timed_out - late : 0},
                          {"serve_warnings", ServeWarnings(figures)},
                          {"hosts", std::move(hosts)},
                          {"per_second_columns", std::move(columns)},
                          {"per_second", std::move(seconds)}};
    // NATS's member of a run against serve stays as it always was: NATS has
    // no broker that refuses.
    if (std::string(bridge.Names().key) != "nats") j["refused_by_broker"] = s.refused_by_broker;
    // The member is left out in other modes rather than written as false.
    if (bridge.Mode() == RequestMode::kTarget) j["target"] = true;
    return j.dump();
}

}  // namespace plexa_bridge
