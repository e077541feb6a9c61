/*
 * Presents a request bridge as the answering side of a run and chooses which transport supplies
 * it. BridgeSideMaker returns a function that reads each transport's settings from the chain,
 * allows at most one to be requested, and wraps its bridge in a BridgeSide, or calls the fallback.
 * From then on BridgeSide owns the bridge and translates its statistics into the host's figures.
 * Whether Pace was called decides which histograms are reported.
 */
#include "host/bridge/bridge_side.h"

#include <cstdio>
#include <memory>

#include "host/bridge/bridge_checks.h"
#include "host/bridge/bridge_summary.h"
#include "host/esb/message_factory.h"
#include "host/results/run_summary.h"
#include "host/text/console_lines.h"

namespace plexa_bridge {

namespace {

class BridgeSide final : public plexa_host::AnsweringSide {
public:
    BridgeSide(CRequestBridge* bridge, std::function<void()> afterRelease)
        : m_bridge(bridge), m_afterRelease(std::move(afterRelease)) {}
    ~BridgeSide() override {
        // The order matters: the bridge is stopped, then released, and only then does the hook
        // run, since it may shut down the library the bridge was using. m_bridge must not be
        // touched after Release.
        m_bridge->Stop();
        m_bridge->Release();
        // The bridge may have been the process's only user of its client
        // library; the host checks that no thread outlives the chain.
        if (m_afterRelease) m_afterRelease();
    }

    IMessageService* Service() override { return m_bridge; }
    std::string Describe() const override {
        return std::string(m_bridge->Names().label) + " " + m_bridge->DisplayUrl() + " " +
               m_bridge->Destination() + (m_bridge->Mode() == RequestMode::kTarget ? " (target)" : "");
    }
    plexa_host::AnswerFigures Figures() const override {
        BridgeStats s = m_bridge->Stats();
        plexa_host::AnswerFigures f;
        // The bridge counts registration answers among its answers, so they are taken out here:
        // 105 answered with 5 registrations gives 100.
        f.answered = s.answered - s.registrations;
        f.registrations = s.registrations;
        f.refusedPuts = s.undeliverable;
        f.refusedForwards = s.refused;
        f.timedOut = s.timed_out;
        return f;
    }
    std::string LatencyKind() const override { return std::string(m_bridge->Names().label) + " round trip"; }
    std::string LibraryThreadName() const override { return m_bridge->LibraryThreadName(); }
    // Has to come before the figures are read, as Latencies, ServiceTimes and the summary text all
    // depend on this flag.
    void Pace() override { m_paced = true; }
    void Started() override { m_bridge->MarkRunStart(); }
    void SeriesCounts(plexa_host::NamedCounts* counts) const override {
        *counts = BridgeSeriesCounts(*m_bridge);
    }
    void Stop() override { m_bridge->Stop(); }
    void AddToSummary(plexa_host::RunSummary* summary) const override {
        // The latency and service times are the run's, from the same readings of Latencies and
        // ServiceTimes as its series (so the histogram log counts what the summary does); only
        // what they measure is said here.
        if (m_paced) {
            summary->extraLines.emplace_back("latency measured",
                                             std::string("from the intended start to the reply through ") +
                                                 m_bridge->Names().label +
                                                 "; service time: round trips (bridge to reply)");
        } else {
            summary->extraLines.emplace_back(
                "latency measured",
                std::string("round trips through ") + m_bridge->Names().label + " (bridge to reply)");
        }
        for (auto& line : BridgeSummaryLines(*m_bridge)) summary->extraLines.push_back(std::move(line));
        summary->lateReplies = static_cast<int64_t>(m_bridge->Stats().late);
        // A serve far from the others is named where the user looks first.
        for (const std::string& warning : ServeWarnings(m_bridge->Hosts())) {
            std::fprintf(stderr, "%swarning: %s\n", plexa_host::kHostLinePrefix, warning.c_str());
            summary->extraLines.emplace_back("warning", warning);
        }
        // The transport's key names the JSON member, and the run's series is passed along so that
        // both describe the same run.
        summary->extraJson.emplace_back(m_bridge->Names().key, BridgeSummaryJson(*m_bridge, summary->series));
    }
    // In a paced run latency counts from the intended start, so time spent waiting to be sent is
    // included; otherwise it is the plain round trip.
    bool Latencies(plexa_host::CLatencyHistogram* out) const override {
        *out = m_paced ? m_bridge->FromIntendedStart() : m_bridge->RoundTrips();
        return true;
    }
    bool ServiceTimes(plexa_host::CLatencyHistogram* out) const override {
        // Without pacing the round trips are already the latencies, so there is no separate
        // service time and *out is left alone.
        if (!m_paced) return false;
        *out = m_bridge->PacedRoundTrips();
        return true;
    }
    std::string Ended() const override {
        // A lost connection takes precedence over whatever Failure has to say.
        return m_bridge->Lost() ? std::string(m_bridge->Names().label) + " connection closed for good"
                                : m_bridge->Failure();
    }

private:
    CRequestBridge* m_bridge;
    std::function<void()> m_afterRelease;
    bool m_paced = false;
};

}  // namespace

plexa_host::AnsweringSideMaker BridgeSideMaker(std::vector<BridgeRequest> requests,
                                               plexa_host::AnsweringSideMaker fallback) {
    // Requests and fallback are captured by value because the maker may run after this function
    // has returned. The connect_failed pointers are copied as pointers, so what they point to must
    // still exist by then.
    return [requests, fallback](const plexa_host::Chain& chain, plexa_host::CMessageFactory* factory,
                                std::string* error) -> std::unique_ptr<plexa_host::AnsweringSide> {
        const BridgeRequest* chosen = nullptr;
        // The loop goes on after a match so that a second requested transport is noticed. Each
        // read_chain runs before its requested, whose answer may depend on what the chain file
        // says.
        for (const BridgeRequest& request : requests) {
            // The plugin node's parent is the chain file's root element.
            if (!request.read_chain(chain.plugin.parent(), error)) {
                *error = chain.source + ": " + *error;
                return nullptr;
            }
            if (!request.requested()) continue;
            if (chosen != nullptr) {
                *error = std::string("the bridge is asked for over ") + chosen->label + " and over " +
                         request.label + ": choose one";
                return nullptr;
            }
            chosen = &request;
        }
        // The fallback is called before the fault check, so answering-service faults are turned
        // away only when a bridge takes over.
        if (chosen == nullptr) return fallback(chain, factory, error);
        if (!RefuseAnswerFaults(chain.answerSettings, error, chosen->label)) return nullptr;
        CRequestBridge* bridge = chosen->make(factory, error);
        if (bridge == nullptr) {
            // Set only when make itself failed. A malformed chain, two transports at once or a
            // refused fault setting also return null but leave the flag alone, so the caller can
            // tell them apart.
            if (chosen->connect_failed != nullptr) *chosen->connect_failed = true;
            return nullptr;
        }
        return std::make_unique<BridgeSide>(bridge, chosen->after_release);
    };
}

}  // namespace plexa_bridge
