/*
 * Builds one benchmark chain in memory and drives it through a run. The settings become a chain
 * document, whose plugin and pub nodes are wired with five host services into a client session
 * made from the loaded module. Requests go from the client to the answering service, through the
 * probe when that is asked for, while answers go straight back to the client. Create has to
 * succeed before Start has a client to run, and StopAndRelease takes the chain down in a fixed
 * order. The loaded module and three of the host services are shared by every chain in the
 * process.
 */
#include "bench/system_module.h"

#include <chrono>
#include <cstring>

#include "host/config/config_document.h"
#include "host/loader/module_loader.h"
#include "host/pack/pack_service.h"
#include "host/run/host_services.h"
#include "interfaces/iesb_message.h"
#include "interfaces/message_layout.h"
#include "interfaces/service_ids.h"
#include "tests/support/stub_service.h"

namespace plexa_bench {

namespace {

// The host services the module keeps but never calls.
plexa_host::HostService g_config(plexa_ids::kConfig);
plexa_host::HostService g_log(plexa_ids::kLog);
plexa_host::HostService g_security(plexa_ids::kSecurity);

}  // namespace

// Passes every request on unchanged, naming the client as its sender so the
// answer goes straight back; on the way it notes, per sender, the time since
// that sender's previous request. In the one-at-a-time test that span is one
// whole round trip as the sender sees it. Deliver runs on the sender's own
// thread, so each recorder has one writer.
class SenderProbe final : public test_support::StubService {
public:
    static constexpr int32_t kSenders = 100;

    explicit SenderProbe(IMessageService* next) : StubService("probe"), m_next(next) {}

    int32_t Deliver(IEsbMessage* message, IMessageService* sender) override {
        const int32_t index = message->Field(plexa_layout::kTagSyncSender)->IntAt(0);
        if (index >= 0 && index < kSenders) {
            // Read before the request is passed on, so a span covers the whole downstream call
            // plus the sender's own work until its next request.
            const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
            int64_t& last = m_last[index].ns;
            // Zero means no request seen yet, so a sender's first request sets the mark and
            // records nothing: requests at 1000, 1400 and 1900 give the spans 400 and 500.
            if (last != 0) m_spans[index].Record(static_cast<uint64_t>(now - last));
            last = now;
        }
        return m_next->Deliver(message, sender);
    }
    plexa_host::CLatencyHistogram Spans(int32_t sender) const {
        plexa_host::CLatencyHistogram snapshot;
        if (sender >= 0 && sender < kSenders) m_spans[sender].AddTo(snapshot);
        return snapshot;
    }

private:
    // One 64-byte line per sender, so that senders on different threads do not contend for the
    // same cache line when they store their times.
    struct alignas(64) LastSend {
        int64_t ns = 0;
    };
    IMessageService* m_next;
    LastSend m_last[kSenders];
    plexa_host::CLatencyRecorder m_spans[kSenders];
};

std::string ChainText(const ClientSettings& s) {
    // The leading space separates an attribute from the one before it: thread_num with 4 workers
    // gives ` thread_num="4"`. Values are integers, so none needs XML escaping.
    auto attr = [](const char* key, int32_t value) {
        return std::string(" ") + key + "=\"" + std::to_string(value) + "\"";
    };
    return std::string("<chain service=\"norvclient\">") +
           "<pub><AppInfo AppName=\"plexa-bench\" AppID=\"0001\" SvrName=\"norvclient\" "
           "SvrID=\"0001\"/></pub>" +
           "<plugin><args" + attr("thread_num", s.workers) + attr("max_waiting_messages", 0) +
           attr("max_delay_times", 0) + attr("send_flag", s.sendFlag) + attr("sendthread_num", s.senders) +
           attr("send_num", s.sendNum) + attr("transfer_num", s.transferNum) + attr("wait_num", s.waitNum) +
           attr("pack_size", s.packSize) + attr("sleeptime", 0) + attr("synprint_count", s.synprintCount) +
           attr("reg_wait_time", s.regWaitTime) + "/><sub id=\"1001\"/></plugin></chain>";
}

const plexa_host::NorvClientModule* ModuleChain::Module(std::string* error) {
    static plexa_host::NorvClientModule module;
    static std::string loadError;
    // Runs at the first call; later calls get the same outcome, a failure included, with the
    // stored reason copied out again. The module and the error text are declared first because
    // this initialiser uses both.
    static const bool loaded = module.Load(plexa_host::DefaultModulePath(), &loadError);
    if (!loaded) {
        *error = loadError;
        return nullptr;
    }
    return &module;
}

ModuleChain::ModuleChain() : m_factory(new plexa_host::CMessageFactory) {}

ModuleChain::~ModuleChain() { StopAndRelease(); }

bool ModuleChain::Create(const ClientSettings& settings, std::string* error) {
    m_settings = settings;
    const plexa_host::NorvClientModule* module = Module(error);
    if (module == nullptr) return false;
    // The name checked here is also the key under which the factory is offered in the wiring
    // below.
    if (std::strcmp(module->Dependency(), plexa_ids::kMessageFactory) != 0) {
        *error = std::string("the module depends on ") + module->Dependency();
        return false;
    }
    m_nodes.reset(new plexa_host::ConfigDocument);
    if (!m_nodes->LoadText(ChainText(settings), "benchmark chain", error)) return false;
    m_pack.reset(new plexa_host::PackService);

    plexa_host::AnswerOptions answering;
    answering.workers = settings.answerWorkers;
    m_answer.reset(new plexa_host::CAnswerService(m_factory.get(), answering));
    IMessageService* next = m_answer.get();
    if (settings.probeSenders) {
        m_probe.reset(new SenderProbe(m_answer.get()));
        next = m_probe.get();
    }

    plexa_host::ClientWiring wiring;
    wiring.plugin = m_nodes->Find("chain/plugin");
    wiring.pub = m_nodes->Find("chain/pub");
    wiring.services = {{module->Dependency(), m_factory.get()},
                       {plexa_ids::kPackService, m_pack.get()},
                       {plexa_ids::kConfig, &g_config},
                       {plexa_ids::kLog, &g_log},
                       {plexa_ids::kSecurity, &g_security}};
    wiring.name = "norvclient";
    wiring.next = next;
    // Comes before the answering service is linked back, because that link needs the client's
    // service.
    if (!m_client.Create(*module, wiring, error)) return false;
    // The probe passes the requests on; the answers go straight back to the client.
    m_answer->SetPrevious(m_client.Service());
    return true;
}

void ModuleChain::Start() {
    // Without a created client, or when already started, this does nothing; StopAndRelease clears
    // the flag.
    if (m_client.Manager() == nullptr || m_started) return;
    m_started = true;
    // As plexa-host does: the windows' messages are made before the test runs.
    if (m_settings.sendFlag == 0) {
        m_factory->Prefill(plexa_host::CMessageFactory::WindowMessages(
            m_settings.senders, m_settings.transferNum, m_settings.workers));
    }
    m_client.Start();
}

// The client is stopped and released before the answering service, and the live count is read
// last, after both have had the chance to give their messages back. The destructor comes through
// here too, so a chain its caller has stopped makes these calls a second time.
int64_t ModuleChain::StopAndRelease() {
    m_client.Stop();
    m_started = false;
    m_client.Release();
    if (m_answer) m_answer->Stop();
    return m_factory->LiveMessageCount();
}

uint64_t ModuleChain::Answered() const {
    uint64_t total = 0;
    for (int32_t i = 0; i < m_settings.senders; ++i) total += AnsweredBy(i);
    return total;
}

uint64_t ModuleChain::AnsweredBy(int32_t sender) const {
    return m_answer ? m_answer->Counts(sender).answers : 0;
}

plexa_host::CLatencyHistogram ModuleChain::SenderSpans(int32_t sender) const {
    return m_probe ? m_probe->Spans(sender) : plexa_host::CLatencyHistogram();
}

}  // namespace plexa_bench
