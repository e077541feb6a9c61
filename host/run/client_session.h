// One client service of the loaded module, driven through its interfaces in
// the framework's order: create, query the facets, inject, name, link, init;
// then start, stop and release.
//
// Host thread only. The services injected and the neighbour belong to the
// caller and must outlive the session's Release.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "interfaces/iioc.h"
#include "interfaces/imanager.h"
#include "interfaces/imessage_service.h"

class IConfigNode;

namespace plexa_host {

class NorvClientModule;

struct ClientWiring {
    IConfigNode* plugin = nullptr;
    IConfigNode* pub = nullptr;
    // Host services by identifier, the module's dependency among them.
    std::vector<std::pair<const char*, IKnown*>> services;
    const char* name = "";
    // The answering service: the client's next neighbour.
    IMessageService* next = nullptr;
};

class ClientSession {
public:
    ClientSession() = default;
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Creates the service and brings it to the point where it can be
    // started. false with the reason in *error; nothing is left behind then.
    bool Create(const NorvClientModule& module, const ClientWiring& wiring, std::string* error);
    // The start event: the client registers itself and the test begins.
    void Start();
    // The stop event: the client's threads end.
    void Stop();
    // Ends the service; after Stop. Safe to call twice.
    void Release();

    IMessageService* Service() const { return m_service; }
    IManager* Manager() const { return m_manager; }

private:
    IKnown* m_known = nullptr;
    IMessageService* m_service = nullptr;
    IIoC* m_ioc = nullptr;
    IManager* m_manager = nullptr;
    bool m_started = false;
};

}  // namespace plexa_host
