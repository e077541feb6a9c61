#include "host/nats/agent_reports.h"

#include <chrono>
#include <cstdio>

#include "host/run/stop_signal.h"

namespace plexa_nats {

namespace {
// Seconds of progress kept for a Resend: a day of a run's records (about
// 0.6 KiB each); a longer run keeps its latest day.
constexpr size_t kMostProgressKept = 86400;
}  // namespace

void AgentReports::Start(const Started& started) {
    m_started = Encode(started);
    m_link->Publish(m_subject, m_started);
}

void AgentReports::Progress(plexa_nats::Progress progress) {
    progress.sequence = m_progress.size();
    std::string text = Encode(progress);
    m_link->Publish(m_subject, text);
    if (m_progress.size() < kMostProgressKept) m_progress.push_back(std::move(text));
    AnswerWaiting();
}

void AgentReports::Result(const plexa_nats::Result& result) {
    // A part's text grows when written as a JSON string: half the limit, less the frame.
    const size_t most = std::max<size_t>(m_link->MaxPayload() / 2, 2048) - 1024;
    m_parts.clear();
    for (const Part& part : SplitResult(result, most)) m_parts.push_back(Encode(part));
    for (const std::string& part : m_parts) m_link->Publish(m_subject, part);
    if (!m_link->Flush(5000))
        std::fprintf(stderr, "[agent] the result may not have reached the conductor yet; it is kept\n");
}

void AgentReports::Resend(uint64_t from) {
    if (!m_started.empty()) m_link->Publish(m_subject, m_started);
    for (uint64_t i = from; i < m_progress.size(); ++i) m_link->Publish(m_subject, m_progress[i]);
    for (const std::string& part : m_parts) m_link->Publish(m_subject, part);
    m_link->Flush(2000);
}

bool AgentReports::Answer(int waitMs) {
    ControlMessage message;
    std::string error;
    while (!m_received && m_link->Next(waitMs, &message)) {
        waitMs = 0;
        const std::string kind = KindOf(message.data);
        if (kind == "probe") {
            ClockProbe probe;
            if (!message.reply.empty() && Decode(message.data, &probe, &error))
                m_link->Publish(message.reply, Encode(ClockReading{probe.sequence, UnixNs()}));
        } else if (kind == "resend") {
            plexa_nats::Resend resend;
            if (Decode(message.data, &resend, &error) && resend.run_id == m_runId) Resend(resend.from);
        } else if (kind == "received") {
            Received received;
            if (Decode(message.data, &received, &error) && received.run_id == m_runId) m_received = true;
        }
    }
    return m_received;
}

void AgentReports::Hold(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!m_received && Clock::now() < end && !plexa_host::StopSignal::Requested() && !m_link->Lost())
        Answer(200);
}

}  // namespace plexa_nats
