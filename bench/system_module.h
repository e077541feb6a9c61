// One client of the real module in a benchmark chain, driven the way the
// host drives it (through plexa_run's ClientSession): the module file is opened through its exports, the
// service created through its descriptor, its facets queried, the configuration nodes and host services
// injected, the service named, linked to an inline answering service and initialised; then the start event,
// the stop event and Release.
//
// Main thread only. The factory outlives the client and the answering service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/answer/answer_service.h"
#include "host/esb/latency_histogram.h"
#include "host/esb/message_factory.h"
#include "host/run/client_session.h"
#include "interfaces/imanager.h"
#include "interfaces/imessage_service.h"

namespace plexa_host {
class ConfigDocument;
class NorvClientModule;
class PackService;
}  // namespace plexa_host

namespace plexa_bench {

class SenderProbe;

struct ClientSettings {
    int32_t sendFlag = 0;  // 0 asynchronous, 1 codec benchmark, 2 synchronous
    int32_t senders = 1;   // sendthread_num
    int32_t workers = 1;   // thread_num
    int32_t sendNum = 2000000000;
    int32_t transferNum = 1000;
    int32_t waitNum = 500;
    int32_t packSize = 200;
    int32_t synprintCount = 100000;
    int32_t regWaitTime = 10;
    // Puts a pass-through between the client and the answering service that
    // records, per sender, the span between two of its requests.
    bool probeSenders = false;
    // The answering service's own threads (--answer workers=N); 0 answers
    // inline, on the sender's thread.
    int32_t answerWorkers = 0;
};

// The chain file text the settings make (also shown in the results).
std::string ChainText(const ClientSettings& settings);

class ModuleChain {
public:
    ModuleChain();
    ~ModuleChain();
    ModuleChain(const ModuleChain&) = delete;
    ModuleChain& operator=(const ModuleChain&) = delete;

    // Everything up to a client ready to start. false with the reason.
    bool Create(const ClientSettings& settings, std::string* error);
    void Start();
    // The stop event, Release, then the answering service's stop. The
    // factory's live count afterwards: 0 unless something leaked.
    int64_t StopAndRelease();

    // Answers the client accepted so far, all senders.
    uint64_t Answered() const;
    uint64_t AnsweredBy(int32_t sender) const;
    plexa_host::CMessageFactory& Factory() { return *m_factory; }
    // One sender's request spans so far (probeSenders only; empty otherwise).
    plexa_host::CLatencyHistogram SenderSpans(int32_t sender) const;

    // The module, loaded once per process; null with the reason.
    static const plexa_host::NorvClientModule* Module(std::string* error);

private:
    ClientSettings m_settings;
    std::unique_ptr<plexa_host::CMessageFactory> m_factory;
    std::unique_ptr<plexa_host::ConfigDocument> m_nodes;
    std::unique_ptr<plexa_host::PackService> m_pack;
    std::unique_ptr<plexa_host::CAnswerService> m_answer;
    std::unique_ptr<SenderProbe> m_probe;
    plexa_host::ClientSession m_client;
    bool m_started = false;
};

}  // namespace plexa_bench
