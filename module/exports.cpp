// The module's only exported symbols. Nothing here keeps state: every
// service the host creates is independent and owned by the host.

#include <new>

#include "client/norv_client.h"
#include "interfaces/plugin_info.h"
#include "interfaces/service_ids.h"

namespace {
// The compiler's date form, "Mmm dd yyyy" with a blank before a single-digit day.
constexpr char kBuildDate[] = __DATE__;
static_assert(sizeof(kBuildDate) == 12, "the build date has 11 characters");
}  // namespace

extern "C" {

PLEXA_EXPORT int32_t GetNorvClientInit(IMessageService* service, void*, void*, void*) {
    if (service == nullptr) return 0;
    return service->Initialise();
}

PLEXA_EXPORT IMessageService* GetNorvClientInstance() {
    // Memory running out anywhere in the construction gives no service; no
    // exception crosses the module boundary.
    CNorvClient* client = nullptr;
    try {
        client = new (std::nothrow) CNorvClient();
    } catch (...) {
        return nullptr;
    }
    if (client == nullptr) return nullptr;
    client->m_lpServiceId = plexa_ids::kNorvClient;
    return client;
}

PLEXA_EXPORT const char* GetNorvClientDependSvr() { return plexa_ids::kMessageFactory; }

PLEXA_EXPORT int32_t GetNorvClientInfo(int32_t index, PluginInfo* info) {
    if (index != 0) return 0;
    if (info == nullptr) return 1;
    info->lpServiceId = plexa_ids::kNorvClient;
    info->nVersion = kNorvClientVersion;
    info->lpfnInit = &GetNorvClientInit;
    info->lpfnInstance = &GetNorvClientInstance;
    info->lpfnDependSvr = &GetNorvClientDependSvr;
    info->lpBuildDate = kBuildDate;
    return 1;
}

}  // extern "C"
