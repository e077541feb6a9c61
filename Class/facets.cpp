/*
 * Two small adapters through which a host configures and drives a message service, each holding
 * only a pointer to it. One stores injected nodes and host services straight into the service's
 * members, some of which Initialise reads later; the other passes on management requests and turns
 * event numbers into virtual calls. Injection has to come before Initialise, which returns 1 when
 * either node or the message factory is missing.
 */
#include "Class/facets.h"

#include <cstring>

#include "Class/service_impl.h"
#include "interfaces/iconfig_node.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/irecord.h"
#include "interfaces/service_ids.h"

namespace {
// A null b matches nothing, which covers a service identifier the creator has not set yet; a goes
// straight to strcmp and must not be null.
bool Same(const char* a, const char* b) { return b != nullptr && std::strcmp(a, b) == 0; }

// Both facets answer the service's own identifier with the service and their
// own interface with themselves; nothing else.
int32_t FacetQuery(CMessageServiceImpl* service, IKnown* self, const char* own, const char* id, void** out) {
    if (Same(id, service->m_lpServiceId)) {
        *out = static_cast<IMessageService*>(service);
        return 1;
    }
    if (Same(id, own)) {
        *out = self;
        return 1;
    }
    *out = nullptr;
    return 0;
}
}  // namespace

CMessageServiceIoC::CMessageServiceIoC(CMessageServiceImpl* service) : m_lpService(service) {}

int32_t CMessageServiceIoC::QueryInterface(const char* id, void** out) {
    return FacetQuery(m_lpService, this, plexa_ids::kIoC, id, out);
}

int32_t CMessageServiceIoC::AddRef() { return 1; }

int32_t CMessageServiceIoC::Release() { return 1; }

int32_t CMessageServiceIoC::SetConfigNode(const char* kind, IConfigNode* node, void*) {
    // A null node changes nothing: a node injected earlier stays in place and the result is still
    // 1.
    if (node == nullptr) return 1;
    // The node is the host's: it gets one AddRef per injection and is never
    // released here, also when a later injection replaces it.
    if (Same(kind, plexa_ids::kNodePlugin)) {
        node->AddRef();
        m_lpService->m_lpConfig = node;
    } else if (Same(kind, plexa_ids::kNodePub)) {
        node->AddRef();
        m_lpService->m_lpCoPub = node;
    }
    return 1;
}

int32_t CMessageServiceIoC::SetDependency(const char* id, IKnown* service, void* extra) {
    CMessageServiceImpl* const s = m_lpService;
    if (Same(id, plexa_ids::kConfig)) {
        s->m_lpConfigSvr = service;
    } else if (Same(id, plexa_ids::kMessageFactory)) {
        // The downcast is unchecked, so the object passed under this identifier must really
        // implement IMessageFactory.
        s->m_lpMsgFactory = static_cast<IMessageFactory*>(service);
    } else if (Same(id, plexa_ids::kLog)) {
        s->m_lpLogSvr = service;
    } else if (Same(id, plexa_ids::kPackService)) {
        s->m_lpPackSvr = static_cast<IPackService*>(service);
    } else if (Same(id, plexa_ids::kSecurity)) {
        s->m_lpSecuritySvr = service;
    } else {
        // Identifiers not handled above go to a virtual hook that a derived service can override;
        // its result is dropped, so the caller sees 1 either way.
        s->SetOtherDependency(id, service, extra);
    }
    return 1;
}

CMessageServiceMgr::CMessageServiceMgr(CMessageServiceImpl* service) : m_lpService(service) {}

int32_t CMessageServiceMgr::QueryInterface(const char* id, void** out) {
    return FacetQuery(m_lpService, this, plexa_ids::kManager, id, out);
}

int32_t CMessageServiceMgr::AddRef() { return 1; }

int32_t CMessageServiceMgr::Release() { return 1; }

int32_t CMessageServiceMgr::HandleManagement(IRecordUnpacker* request, IRecordPacker* answer, void* extra) {
    return m_lpService->HandleManagement(request, answer, extra);
}

int32_t CMessageServiceMgr::Probe() { return 1; }

int32_t CMessageServiceMgr::Notify(int32_t event, void*, void*) {
    // The calls run on the caller's thread, so event 2 can block it while the base Stop waits up
    // to 5000 ms for the workers.
    switch (event) {
        case 1:
            m_lpService->Start();
            break;
        case 2:
            m_lpService->Stop();
            break;
        case 3:
            m_lpService->OnEvent3();
            break;
        case 4:
            m_lpService->OnEvent4();
            break;
        default:
            break;
    }
    return 1;
}
