/*
 * Drives one client service of the module from creation to release. Create obtains the object and
 * its interface pointers, injects the config nodes and host services, links the neighbour, and
 * then initialises. Start and Stop send events through the manager pointer, and Release clears the
 * pointers, which turns later calls into no-ops. The destructor runs Stop before Release, because
 * Stop needs that manager.
 */
#include "host/run/client_session.h"

#include "host/loader/module_loader.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

namespace {

constexpr int32_t kStartEvent = 1;
constexpr int32_t kStopEvent = 2;

template <typename Interface>
Interface* Query(IKnown* object, const char* id) {
    void* found = nullptr;
    // Only a result of 1 counts as found; anything else becomes null, which Create tests.
    if (object->QueryInterface(id, &found) != 1) return nullptr;
    return static_cast<Interface*>(found);
}

}  // namespace

ClientSession::~ClientSession() {
    Stop();
    Release();
}

bool ClientSession::Create(const NorvClientModule& module, const ClientWiring& wiring, std::string* error) {
    m_known = module.NewService();
    if (!m_known) {
        *error = "the module could not create its service";
        return false;
    }
    // The module's own identifier must answer too: it is how a facet finds its service.
    m_service = Query<IMessageService>(m_known, plexa_ids::kMessageService);
    IKnown* self = Query<IKnown>(m_known, module.ServiceId());
    m_ioc = Query<IIoC>(m_known, plexa_ids::kIoC);
    m_manager = Query<IManager>(m_known, plexa_ids::kManager);
    if (!m_service || !self || !m_ioc || !m_manager) {
        *error =
            std::string("the module's service does not answer to ") + (!m_service ? plexa_ids::kMessageService
                                                                       : !self    ? module.ServiceId()
                                                                       : !m_ioc   ? plexa_ids::kIoC
                                                                                  : plexa_ids::kManager);
        if (m_service)
            m_service->Release();
        else
            m_known->Release();
        m_known = nullptr;
        m_service = nullptr;
        return false;
    }

    m_ioc->SetConfigNode(plexa_ids::kNodePlugin, wiring.plugin, nullptr);
    m_ioc->SetConfigNode(plexa_ids::kNodePub, wiring.pub, nullptr);
    for (const auto& [id, service] : wiring.services) m_ioc->SetDependency(id, service, nullptr);

    m_service->SetName(wiring.name);
    m_service->SetNext(wiring.next);
    // The link is made in both directions before InitService, so initialisation already runs with
    // its neighbour in place.
    if (wiring.next) wiring.next->SetPrevious(m_service);

    int32_t result = module.InitService(m_known);
    if (result != 0) {
        *error = "the client's Initialise failed (result " + std::to_string(result) +
                 "); the module's own report, if any, is above";
        // The neighbour outlives the service, so it must drop its back pointer before Release, or
        // it would keep pointing at a released object.
        if (wiring.next) wiring.next->SetPrevious(nullptr);
        Release();
        return false;
    }
    return true;
}

void ClientSession::Start() {
    if (!m_manager || m_started) return;
    m_started = true;
    m_manager->Notify(kStartEvent, nullptr, nullptr);
}

void ClientSession::Stop() {
    if (!m_manager || !m_started) return;
    // Clearing the flag first makes a second Stop, such as the destructor's, send nothing.
    m_started = false;
    m_manager->Notify(kStopEvent, nullptr, nullptr);
}

void ClientSession::Release() {
    if (!m_service) return;
    // One Release covers all four pointers, which come from the same object; the rest are just
    // cleared.
    m_service->Release();
    m_service = nullptr;
    m_known = nullptr;
    m_ioc = nullptr;
    m_manager = nullptr;
}

}  // namespace plexa_host
