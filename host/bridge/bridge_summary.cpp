#include "host/bridge/bridge_summary.h"

#include <cmath>
#include <cstdio>

#include "host/results/figure_format.h"
#include "host/results/summary_json.h"

namespace plexa_bridge {

namespace {

std::string Percentiles(const plexa_host::CLatencyHistogram& h) {
    if (h.Count() == 0) return "no samples";
    return "p50 " + plexa_host::FormatLatency(h.Percentile(0.50)) + ", p99 " +
           plexa_host::FormatLatency(h.Percentile(0.99)) + ", max " + plexa_host::FormatLatency(h.Max());
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> BridgeSummaryLines(const CRequestBridge& bridge) {
    BridgeStats s = bridge.Stats();
    std::vector<std::pair<std::string, std::string>> out;
    auto line = [&out](const char* label, const std::string& value) { out.emplace_back(label, value); };
    out.emplace_back(std::string(bridge.Names().label) + " server",
                     bridge.DisplayUrl() + " " + bridge.DestinationKind() + " " + bridge.Destination());
    if (bridge.Mode() == RequestMode::kTarget) line("answered by", "the service on it (target)");
    line("real answers", std::to_string(s.answered));
    line("timed out", std::to_string(s.timed_out) + " (answered by the bridge, not counted as answers)");
    line("late replies", std::to_string(s.late) + " (after their time-out, released)");
    line("refused, no link", std::to_string(s.refused));
    if (s.refused_by_serve)
        line("refused by serve", std::to_string(s.refused_by_serve) + " (passed on marked as refused)");
    if (s.refused_by_broker)
        line("refused by broker", std::to_string(s.refused_by_broker) + " (passed on marked as refused)");
    if (s.undeliverable) line("undeliverable", std::to_string(s.undeliverable));
    if (s.malformed) line("malformed replies", std::to_string(s.malformed));
    if (s.no_responders)
        line("no responders", std::to_string(s.no_responders) + " (nobody served the subject)");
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

std::string BridgeSummaryJson(const CRequestBridge& bridge) {
    BridgeStats s = bridge.Stats();
    plexa_host::Json hosts = plexa_host::Json::array();
    for (const ServeHostFigures& h : bridge.Hosts()) {
        const plexa_host::CLatencyHistogram& r = h.round_trips;
        const bool any = r.Count() > 0;
        // The buckets too, so that merge computes the percentiles of several runs' serve again.
        plexa_host::Json latency;
        plexa_host::PutLatency(r, &latency);
        hosts.push_back({{"name", h.name},
                         {"answered", h.answered},
                         {"late", h.late},
                         {"refused", h.refused},
                         {"latency_ns",
                          {{"samples", r.Count()},
                           {"p50", any ? r.Percentile(0.50) : 0},
                           {"p99", any ? r.Percentile(0.99) : 0},
                           {"max", r.Max()}}},
                         {"histogram_ns", {{"buckets", std::move(latency["histogram_ns"]["buckets"])}}}});
    }
    plexa_host::Json seconds = plexa_host::Json::array();
    for (const BridgeSecond& b : bridge.PerSecond())
        seconds.push_back({b.answered, b.timed_out, b.refused, b.disconnects, b.reconnects});
    plexa_host::Json j = {
        {"published", s.published},
        {"answered", s.answered},
        {"registrations", s.registrations},
        {"timed_out", s.timed_out},
        {"late", s.late},
        {"refused", s.refused},
        {"refused_by_serve", s.refused_by_serve},
        {"undeliverable", s.undeliverable},
        {"malformed", s.malformed},
        {"no_responders", s.no_responders},
        {"answered_at_stop", s.answered_at_stop},
        {"open_at_stop", s.dropped_at_stop},
        {"disconnects", s.disconnects},
        {"reconnects", s.reconnects},
        {"disconnected_s", std::round(s.disconnected_s * 1000.0) / 1000.0},
        {"lost", s.lost},
        {"hosts", std::move(hosts)},
        {"per_second_columns", {"answered", "timed_out", "refused", "disconnects", "reconnects"}},
        {"per_second", std::move(seconds)}};
    // NATS's member of a run against serve stays as it always was: NATS has
    // no broker that refuses.
    if (std::string(bridge.Names().key) != "nats") j["refused_by_broker"] = s.refused_by_broker;
    if (bridge.Mode() == RequestMode::kTarget) j["target"] = true;
    return j.dump();
}

}  // namespace plexa_bridge
