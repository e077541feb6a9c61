#include "host/nats/bridge_side.h"

#include <memory>

#include "host/esb/message_factory.h"
#include "host/nats/bridge_checks.h"
#include "host/nats/bridge_choice.h"
#include "host/nats/bridge_summary.h"
#include "host/nats/library_threads.h"
#include "host/nats/nats_bridge.h"
#include "host/results/run_summary.h"

namespace plexa_nats {

namespace {

class BridgeSide final : public plexa_host::AnsweringSide {
public:
    explicit BridgeSide(CNatsBridge* bridge) : m_bridge(bridge) {}
    ~BridgeSide() override {
        m_bridge->Stop();
        m_bridge->Release();
        // The bridge was the process's only NATS user; the host checks
        // that no thread outlives the chain.
        CloseClientLibrary();
    }

    IMessageService* Service() override { return m_bridge; }
    std::string Describe() const override {
        return "NATS " + m_bridge->DisplayUrl() + " " + m_bridge->Subject();
    }
    plexa_host::AnswerFigures Figures() const override {
        BridgeStats s = m_bridge->Stats();
        plexa_host::AnswerFigures f;
        f.answered = s.answered - s.registrations;
        f.registrations = s.registrations;
        f.refusedPuts = s.undeliverable;
        f.refusedForwards = s.refused;
        f.timedOut = s.timed_out;
        return f;
    }
    std::string LatencyKind() const override { return "NATS round trip"; }
    std::string LibraryThreadName() const override { return kLibraryThreadName; }
    void EndWarmup() override {
        m_tripsAtWarmup = m_bridge->RoundTrips();
        m_intendedAtWarmup = m_bridge->FromIntendedStart();
        m_pacedTripsAtWarmup = m_bridge->PacedRoundTrips();
    }
    void Pace() override { m_paced = true; }
    void SeriesCounts(plexa_host::NamedCounts* counts) const override {
        *counts = BridgeSeriesCounts(*m_bridge);
    }
    void Stop() override { m_bridge->Stop(); }
    void AddToSummary(plexa_host::RunSummary* summary) const override {
        // The round trips after the warm-up, as the run's other figures.
        const plexa_host::CLatencyHistogram trips = m_bridge->RoundTrips();
        if (m_paced) {
            // The round trips are the service times; the latency runs from each request's slot.
            const plexa_host::CLatencyHistogram fromIntended = m_bridge->FromIntendedStart();
            const plexa_host::CLatencyHistogram pacedTrips = m_bridge->PacedRoundTrips();
            summary->latency = plexa_host::HistogramDifference(fromIntended, m_intendedAtWarmup);
            summary->latency.RefineMax(fromIntended.Max());
            summary->serviceTime = plexa_host::HistogramDifference(pacedTrips, m_pacedTripsAtWarmup);
            summary->serviceTime.RefineMax(pacedTrips.Max());
            summary->extraLines.emplace_back(
                "latency measured",
                "from the intended start to the reply through NATS; service time: "
                "round trips (bridge to reply)");
        } else {
            summary->latency = plexa_host::HistogramDifference(trips, m_tripsAtWarmup);
            summary->latency.RefineMax(trips.Max());
            summary->extraLines.emplace_back("latency measured",
                                             "round trips through NATS (bridge to reply)");
        }
        for (auto& line : BridgeSummaryLines(*m_bridge)) summary->extraLines.push_back(std::move(line));
        summary->extraJson.emplace_back("nats", BridgeSummaryJson(*m_bridge, summary->series));
    }
    bool Latencies(plexa_host::CLatencyHistogram* out) const override {
        *out = m_paced ? m_bridge->FromIntendedStart() : m_bridge->RoundTrips();
        return true;
    }
    bool ServiceTimes(plexa_host::CLatencyHistogram* out) const override {
        if (!m_paced) return false;
        *out = m_bridge->PacedRoundTrips();
        return true;
    }
    std::string Ended() const override {
        return m_bridge->Lost() ? "NATS connection closed for good" : std::string();
    }

private:
    CNatsBridge* m_bridge;
    plexa_host::CLatencyHistogram m_tripsAtWarmup;
    plexa_host::CLatencyHistogram m_intendedAtWarmup;
    plexa_host::CLatencyHistogram m_pacedTripsAtWarmup;
    bool m_paced = false;
};

}  // namespace

plexa_host::AnsweringSideMaker BridgeSideMaker(BridgeChoice* commands,
                                               plexa_host::AnsweringSideMaker fallback) {
    return [commands, fallback](const plexa_host::Chain& chain, plexa_host::CMessageFactory* factory,
                                std::string* error) -> std::unique_ptr<plexa_host::AnsweringSide> {
        // The plugin node's parent is the chain file's root element.
        if (!ReadBridgeElement(chain.plugin.parent(), commands, error)) {
            *error = chain.source + ": " + *error;
            return nullptr;
        }
        if (!BridgeRequested(*commands)) return fallback(chain, factory, error);
        if (!RefuseAnswerFaults(chain.answerSettings, error)) return nullptr;
        commands->bridge.notices = stderr;
        commands->bridge.notice_prefix = "[plexa-host] ";
        CNatsBridge* bridge = CNatsBridge::Create(commands->bridge, factory, error);
        if (bridge == nullptr) {
            commands->connect_failed = true;
            return nullptr;
        }
        return std::make_unique<BridgeSide>(bridge);
    };
}

}  // namespace plexa_nats
