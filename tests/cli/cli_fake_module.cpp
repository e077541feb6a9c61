// Stand-ins for broken module files: built once per defect, each loaded by
// plexa-host in the failure tests. Nothing here is ever created or run.
#include <cstdint>

#include "interfaces/plexa_abi.h"

namespace {

struct Descriptor {
    const char* serviceId;
    int32_t version;
    int32_t gap;
    void* init;
    void* instance;
    void* dependency;
    const char* buildDate;
};

const char kDependency[] = "com.orvane.plexa.esbmessagefactory";

}  // namespace

extern "C" {

PLEXA_EXPORT void* GetNorvClientInstance() { return nullptr; }
PLEXA_EXPORT const char* GetNorvClientDependSvr() { return kDependency; }
#if !defined(FAKE_WITHOUT_INIT)
PLEXA_EXPORT int32_t GetNorvClientInit(void*, void*, void*, void*) { return 1; }
#endif

PLEXA_EXPORT int32_t GetNorvClientInfo(int32_t index, Descriptor* info) {
    if (index != 0) return 0;
    if (!info) return 1;
    info->serviceId = "com.orvane.plexa.norvclient";
    info->version = FAKE_VERSION;
    info->init = nullptr;
    info->instance = reinterpret_cast<void*>(&GetNorvClientInstance);
    info->dependency = reinterpret_cast<void*>(&GetNorvClientDependSvr);
    info->buildDate = "Jan  1 2000";
    return 1;
}

}  // extern "C"
