/*
 * Answers requests from a message bus on several worker threads and reports what was answered.
 * RunServeLoop starts the loop, waits for a stop signal, a lost link or the set duration, then
 * stops the workers before it reads the figures and writes the summaries. A worker takes one
 * request at a time, settles on a single outcome, hands the request back with Done and then counts
 * it under its own mutex. The workers share the stop flag, the settings, the fault numbering and
 * the transport, which is told the worker's index on each call they make.
 */
#include "host/bridge/serve_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "host/bridge/serve_name.h"
#include "host/esb/esb_message.h"
#include "host/results/run_identity.h"
#include "host/results/summary_json.h"
#include "host/run/stop_signal.h"
#include "interfaces/message_layout.h"

namespace plexa_bridge {

namespace {

// Handed to Next as its wait: an idle worker looks at m_stop between two waits, so a longer one
// makes Stop slower.
constexpr int32_t kPollMs = 50;

void SleepMs(int32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// What one thread works with. The thread keeps a raw pointer to it and a mutex cannot be moved, so
// workers are held by pointer. The message is the thread's alone; the counts are also read by
// Counts, hence the mutex.
struct CServeLoop::Worker {
    int32_t index = 0;
    std::thread thread;
    plexa_host::CEsbMessage message;  // each request is loaded here
    mutable std::mutex mutex;         // guards counts
    ServeCounts counts;
};

// The process id keeps two serves on one host apart, as in box-4711 and box-4712.
std::string ServeTransport::DefaultName() const { return HostName() + "-" + std::to_string(ProcessId()); }

CServeLoop::CServeLoop(std::unique_ptr<ServeTransport> transport) : m_transport(std::move(transport)) {}

// Destroying a thread that is still joinable would end the process, so the workers are joined
// first.
CServeLoop::~CServeLoop() { Stop(); }

bool CServeLoop::Start(const ServeSettings& settings, std::string* error) {
    m_settings = settings;
    m_name = settings.name.empty() ? m_transport->DefaultName() : settings.name;
    // Checked before the transport is opened; the lower bound also keeps WorkerLoop from dividing
    // by zero.
    if (settings.workers < 1 || settings.workers > 256) {
        *error = "--workers must lie between 1 and 256";
        return false;
    }
    m_faults = std::make_unique<plexa_host::CAnswerFaults>(settings.answer);
    if (!m_transport->Open(settings.workers, m_name, error)) return false;
    for (int32_t i = 0; i < settings.workers; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->index = i;
        m_workers.push_back(std::move(worker));
    }
    // Threads start only when the vector is complete, so m_workers does not change while one of
    // them runs.
    for (auto& worker : m_workers) {
        Worker* w = worker.get();
        w->thread = std::thread([this, w] { WorkerLoop(w); });
    }
    return true;
}

void CServeLoop::WorkerLoop(Worker* w) {
    // Each worker's share of the limit, rounded down but at least 1: 100 among 8 workers gives 12
    // each, 3 among 8 gives 1 each. Zero or less turns the limit off.
    const int32_t pendingLimit =
        m_settings.max_pending > 0 ? std::max<int32_t>(1, m_settings.max_pending / m_settings.workers) : 0;
    const plexa_host::AnswerOptions& a = m_settings.answer;
    while (!m_stop.load(std::memory_order_acquire)) {
        ServeRequest request;
        // Negative ends this worker for good, zero means no request this time, and positive means
        // there is one to handle.
        const int got = m_transport->Next(w->index, &request, kPollMs);
        if (got < 0) break;
        if (got == 0) continue;
        enum Outcome { kServed, kNoReply, kMalformed, kPublishFailed, kRefusedPending, kRefused, kDropped };
        Outcome outcome = kServed;
        bool ok = true;
        bool registration = false, duplicated = false, delayed = false, misaddressed = false;
        int32_t sender = -1;
        plexa_host::CEsbMessage& m = w->message;
        // The request itself goes back as it came; a changed answer as written.
        auto echo = [&](bool refused) {
            return m_transport->Answer(w->index, request, request.data, request.length, refused);
        };
        // Checked before loading, as without a reply address no answer could be sent. A request
        // that is also unreadable therefore counts here, not as malformed.
        if (!request.has_reply_address) {
            outcome = kNoReply;
        } else if (m.Load(request.data, request.length) != 0) {
            outcome = kMalformed;
        } else if (plexa_layout::IsRegistration(m.Kind(), m.Code())) {
            registration = true;
            // Refusing wins over not answering when both options are set.
            if (a.refuseRegistration) {
                outcome = kRefused;
                ok = echo(true);
            } else if (!a.answerRegistration) {
                outcome = kDropped;
            } else {
                // The answer is the loaded registration with these two fields set, so it must be
                // serialised anew; an echo would go out without them.
                m.Field(plexa_layout::kTagAnswerMark)->PutInt(plexa_layout::kRegistrationAnswerMark, 0);
                m.Field(plexa_layout::kTagAnswerCode)->PutInt(plexa_layout::kRegistrationAnswerCode, 0);
                int32_t length = 0;
                const void* answer = m.Serialize(&length);
                ok = answer != nullptr && m_transport->Answer(w->index, request, answer, length, false);
            }
        } else {
            // Read before a misaddressing fault can overwrite the tags, so the request is counted
            // under the sender it came with.
            sender = plexa_layout::SenderIndexOf(
                [&m](int32_t tag, int32_t* value) { return m.ReadInt(tag, 0, value); });
            // Numbered before either refusal, whereas NumberAccepted is called only for requests
            // that pass both. Of ten test requests with two refused, ten take a delivered number
            // and eight an accepted one, so the planned faults follow accepted requests only.
            const uint32_t n = m_faults->NumberDelivered();
            const int32_t pending = pendingLimit > 0 ? m_transport->Pending(w->index) : -1;
            // With a share of 12, a request is refused once 12 or more are pending.
            if (pendingLimit > 0 && pending >= pendingLimit) {
                outcome = kRefusedPending;
                ok = echo(true);
            } else if (m_faults->Refuses(n)) {
                outcome = kRefused;
                ok = echo(true);
            } else {
                const plexa_host::AnswerPlan plan = m_faults->Plan(m_faults->NumberAccepted());
                // Decided before the sleeps: a dropped request costs no processing time and is not
                // counted as delayed.
                if (plan.drop) {
                    outcome = kDropped;
                } else {
                    // Sleeps on the worker's own thread, so its next request waits too: with 10 ms
                    // of processing one worker answers at most 100 requests a second. Stop has to
                    // wait for these sleeps as well.
                    SleepMs(plan.processingMs);
                    if (plan.delay) {
                        delayed = true;
                        SleepMs(plan.delayMs);
                    }
                    const void* changed = nullptr;
                    int32_t changedLength = 0;
                    // Both sender fields are changed, so whichever one a reader goes by gives the
                    // planned index. The serialised form is used again for a duplicate, so the
                    // message must stay untouched until the last answer is sent.
                    if (plan.misaddress) {
                        misaddressed = true;
                        m.Field(plexa_layout::kTagAsyncSender)->PutInt(plan.misaddressIndex, 0);
                        m.Field(plexa_layout::kTagSyncSender)->PutInt(plan.misaddressIndex, 0);
                        changed = m.Serialize(&changedLength);
                    }
                    auto answer = [&] {
                        if (!misaddressed) return echo(false);
                        return changed != nullptr &&
                               m_transport->Answer(w->index, request, changed, changedLength, false);
                    };
                    ok = answer();
                    // A second answer goes out only after the first succeeded; ok then holds the
                    // second's result, so the request counts as served only when both were sent.
                    if (ok && plan.duplicate) {
                        duplicated = true;
                        ok = answer();
                    }
                }
            }
        }
        // Only outcomes that send an answer can fail to publish; the others keep their own count.
        if ((outcome == kServed || outcome == kRefused || outcome == kRefusedPending) && !ok)
            outcome = kPublishFailed;
        // Must follow the last answer, since an echo sends straight from the request's data. Each
        // request that Next returned gets here, whatever its outcome.
        m_transport->Done(w->index, &request);

        // Taken only for the counting, so that Counts never waits for a sleep or a send.
        std::lock_guard<std::mutex> lock(w->mutex);
        ServeCounts& c = w->counts;
        // These go beside the outcome, not in place of it: a delayed request whose answer failed
        // counts both as delayed and as publish_failed.
        c.duplicated += duplicated ? 1 : 0;
        c.delayed += delayed ? 1 : 0;
        c.misaddressed += misaddressed ? 1 : 0;
        // Each continue goes on to the next request; only kServed breaks out to the tallies below.
        // So served equals registrations plus the per-sender counts plus other_sender: 10 served
        // with 1 registration leaves 9 test requests.
        switch (outcome) {
            case kNoReply:
                ++c.no_reply_subject;
                continue;
            case kMalformed:
                ++c.malformed;
                continue;
            case kPublishFailed:
                ++c.publish_failed;
                continue;
            case kRefusedPending:
                ++c.refused_pending;
                continue;
            case kRefused:
                ++c.refused;
                continue;
            case kDropped:
                ++c.dropped;
                continue;
            case kServed:
                ++c.served;
                break;
        }
        if (registration)
            ++c.registrations;
        else if (sender >= 0 && sender < kMaxSenders)
            ++c.per_sender[sender];
        else
            ++c.other_sender;
    }
}

// The transport is closed only after the joins, because workers use it until they end. It may be
// called again, as the destructor does after RunServeLoop: joined threads are skipped, but Close
// is called each time.
void CServeLoop::Stop() {
    m_stop.store(true, std::memory_order_release);
    for (auto& worker : m_workers) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    m_transport->Close();
}

// Locks one worker after another, so a total taken during the run is not of a single instant;
// after Stop it is final.
ServeCounts CServeLoop::Counts() const {
    ServeCounts total;
    for (const auto& worker : m_workers) {
        std::lock_guard<std::mutex> lock(worker->mutex);
        total.Add(worker->counts);
    }
    return total;
}

namespace {

std::string SummaryText(const ServeCounts& c, const LinkFigures& link, double seconds,
                        const std::string& stoppedBy, CServeLoop& loop, const ServeSettings& s) {
    std::string out;
    // Labels are padded to 18 characters so that the values line up.
    auto line = [&out](const char* label, const std::string& value) {
        char text[512];
        std::snprintf(text, sizeof text, "[serve] %-18s %s\n", label, value.c_str());
        out += text;
    };
    const ServeDescription d = loop.Transport().Describe(loop.Name());
    out += "[serve] summary\n";
    for (const auto& [label, value] : d.lines) line(label.c_str(), value);
    line("workers", std::to_string(s.workers));
    line("duration", Fixed(seconds, 2) + " s (" + stoppedBy + ")");
    line("served", std::to_string(c.served));
    // A run of no measurable length shows 0 rather than dividing by zero.
    line("served/s", Fixed(seconds > 0 ? static_cast<double>(c.served) / seconds : 0, 0));
    line("registrations", std::to_string(c.registrations));
    std::string senders;
    for (int i = 0; i < kMaxSenders; ++i) {
        if (c.per_sender[i] == 0) continue;
        if (!senders.empty()) senders += ", ";
        senders += std::to_string(i) + ": " + std::to_string(c.per_sender[i]);
    }
    line("per sender", senders.empty() ? "none" : senders);
    // From here some counts get a line only when they are not zero; the JSON summary writes them
    // regardless.
    if (c.other_sender) line("no sender index", std::to_string(c.other_sender));
    line("malformed", std::to_string(c.malformed));
    line("publish failed", std::to_string(c.publish_failed));
    if (c.no_reply_subject) line(d.no_reply_label.c_str(), std::to_string(c.no_reply_subject));
    if (c.refused_pending)
        line("refused, pending", std::to_string(c.refused_pending) + " (over --max-pending)");
    if (c.refused) line("refused (fault)", std::to_string(c.refused));
    if (c.dropped) line("dropped (fault)", std::to_string(c.dropped));
    if (c.duplicated) line("duplicated", std::to_string(c.duplicated));
    if (c.delayed) line("delayed", std::to_string(c.delayed));
    if (c.misaddressed) line("misaddressed", std::to_string(c.misaddressed));
    line("reconnects", std::to_string(link.reconnects) + " after " + std::to_string(link.disconnects) +
                           " disconnects, " + Fixed(static_cast<double>(link.disconnected_ns) / 1e9, 3) +
                           " s without a link" + (link.lost ? "; closed for good" : ""));
    return out;
}

// Every transport's serve summary has the same counts; what is answered is
// said in the transport's words (a transport beyond NATS names itself:
// merge adds up serves of one transport only).
std::string SummaryJson(const ServeCounts& c, const LinkFigures& link, double seconds,
                        const std::string& stoppedBy, CServeLoop& loop, const ServeSettings& s,
                        const std::string& startUtc, const std::string& endUtc) {
    plexa_host::Json j;
    j["format"] = plexa_host::kServeSummaryFormat;
    j["role"] = "serve";
    // The transport's own members go in early, so one that shares a key with a line below is
    // overwritten by it.
    for (const auto& [key, value] : loop.Transport().Describe(loop.Name()).members) j[key] = value;
    j["workers"] = s.workers;
    j["host"] = plexa_host::HostName();
    j["start_utc"] = startUtc;
    j["end_utc"] = endUtc;
    j["stopped_by"] = stoppedBy;
    // Rounded to milliseconds: 12.34567 is written as 12.346.
    j["duration_s"] = std::round(seconds * 1000.0) / 1000.0;
    j["served"] = c.served;
    j["served_per_s"] =
        std::round((seconds > 0 ? static_cast<double>(c.served) / seconds : 0) * 1000.0) / 1000.0;
    j["registrations"] = c.registrations;
    // Made an object from the start, so the member is one even when no sender was counted.
    plexa_host::Json senders = plexa_host::Json::object();
    for (int i = 0; i < kMaxSenders; ++i)
        if (c.per_sender[i] != 0) senders[std::to_string(i)] = c.per_sender[i];
    j["per_sender"] = std::move(senders);
    j["other_sender"] = c.other_sender;
    j["malformed"] = c.malformed;
    j["publish_failed"] = c.publish_failed;
    j["no_reply_subject"] = c.no_reply_subject;
    j["refused_pending"] = c.refused_pending;
    j["refused"] = c.refused;
    j["dropped"] = c.dropped;
    j["duplicated"] = c.duplicated;
    j["delayed"] = c.delayed;
    j["misaddressed"] = c.misaddressed;
    j["disconnects"] = link.disconnects;
    j["reconnects"] = link.reconnects;
    // Nanoseconds to whole milliseconds, then to seconds: 1234567890 gives 1235 ms, written as
    // 1.235.
    j["disconnected_s"] = std::round(static_cast<double>(link.disconnected_ns) / 1e6) / 1000.0;
    j["lost"] = link.lost;
    return plexa_host::JsonText(j);
}

}  // namespace

// Returns 0 after a normal end, 3 when the start failed, 4 when the JSON file could not be written
// and 5 when the link was lost; 4 hides 5, being returned first. afterStop runs once on either
// path, after the loop has stopped.
int RunServeLoop(std::unique_ptr<ServeTransport> transport, const ServeSettings& settings,
                 const std::function<void()>& afterStop) {
    // Before the client library starts its threads, so the stop requests
    // reach only the wait below.
    plexa_host::StopSignal::Install();
    CServeLoop loop(std::move(transport));
    std::string error;
    // New threads take over the blocking, the workers among them; it is lifted for this thread
    // whether or not Start succeeded.
    plexa_host::StopSignal::BlockForNewThreads();
    const bool started = loop.Start(settings, &error);
    plexa_host::StopSignal::UnblockHere();
    if (!started) {
        // Closes whatever a failed Open left behind, before afterStop runs.
        loop.Stop();
        if (afterStop) afterStop();
        std::fprintf(stderr, "[serve] %s\n", error.c_str());
        return 3;
    }
    ServeTransport& t = loop.Transport();
    std::fprintf(stdout, "[serve] answering %s with %d worker%s as %s; Ctrl-C stops\n",
                 t.Describe(loop.Name()).answering.c_str(), settings.workers,
                 settings.workers == 1 ? "" : "s", loop.Name().c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const std::string startUtc = plexa_host::UtcIso8601(std::chrono::system_clock::now());
    // Stays as it is when the loop below ends by its last test.
    std::string stoppedBy = "duration";
    for (;;) {
        // Also paces the loop: Tick and the checks run about every 100 ms, so a run can exceed its
        // duration by about that much.
        if (plexa_host::StopSignal::WaitFor(100)) {
            stoppedBy = plexa_host::StopSignal::LastName();
            break;
        }
        t.Tick();
        if (t.Lost()) {
            stoppedBy = "connection closed for good";
            break;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Zero or less sets no time limit.
        if (settings.duration_s > 0 && elapsed >= settings.duration_s) break;
    }
    // Read before Stop closes the link, so the exit code tells of the run and not of our own
    // close.
    const bool lost = t.Lost();
    loop.Stop();
    const LinkFigures link = t.Link();
    if (afterStop) afterStop();
    // Taken after the shutdown, so the duration and the rate include the time that the workers
    // took to finish.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ServeCounts counts = loop.Counts();
    std::fputs(SummaryText(counts, link, seconds, stoppedBy, loop, settings).c_str(), stdout);
    std::fflush(stdout);
    if (!settings.json_file.empty()) {
        std::ofstream file(settings.json_file, std::ios::binary | std::ios::trunc);
        file << SummaryJson(counts, link, seconds, stoppedBy, loop, settings, startUtc,
                            plexa_host::UtcIso8601(std::chrono::system_clock::now()));
        // Closed by hand so that a failed final flush shows in the stream's state; the destructor
        // would hide it.
        file.close();
        if (!file) {
            std::fprintf(stderr, "[serve] cannot write %s: %s\n", settings.json_file.c_str(),
                         std::strerror(errno));
            return 4;
        }
    }
    return lost ? 5 : 0;
}

}  // namespace plexa_bridge
