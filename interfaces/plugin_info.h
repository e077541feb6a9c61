// The plug-in descriptor and the module's exported functions: what a host
// finds in the module file, by name or through the descriptor. The module
// fills the descriptor; the host reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/plexa_abi.h"

class IMessageService;
struct PluginInfo;

// The version number the descriptor carries.
inline constexpr int32_t kNorvClientVersion = 20080124;

// The module's exported functions, as the host finds them by name or through
// the descriptor.
using PFN_GetNorvClientInfo = int32_t (*)(int32_t index, PluginInfo* info);
// The three further values are the host's; the module reads none of them.
using PFN_GetNorvClientInit = int32_t (*)(IMessageService* service, void* extra1, void* extra2, void* extra3);
using PFN_GetNorvClientInstance = IMessageService* (*)();
using PFN_GetNorvClientDependSvr = const char* (*)();

// The plug-in descriptor, 48 bytes, filled by GetNorvClientInfo(0, ...). The
// record is the caller's; the texts it points to are the module's constants
// and live as long as the module is loaded.
struct PluginInfo {
    const char* lpServiceId;                   // "com.orvane.plexa.norvclient"
    int32_t nVersion;                          // 20080124
    uint32_t nGap;                             // alignment; never written by the module
    PFN_GetNorvClientInit lpfnInit;            // GetNorvClientInit
    PFN_GetNorvClientInstance lpfnInstance;    // GetNorvClientInstance
    PFN_GetNorvClientDependSvr lpfnDependSvr;  // GetNorvClientDependSvr
    const char* lpBuildDate;                   // "Mmm dd yyyy", fixed when built
};

static_assert(sizeof(void*) == 8, "the descriptor is laid out for 64-bit pointers");
static_assert(sizeof(PluginInfo) == 48, "PluginInfo is 48 bytes");
static_assert(offsetof(PluginInfo, lpServiceId) == 0, "service identifier at 0");
static_assert(offsetof(PluginInfo, nVersion) == 8, "version number at 8");
static_assert(offsetof(PluginInfo, nGap) == 12, "gap at 12");
static_assert(offsetof(PluginInfo, lpfnInit) == 16, "init function at 16");
static_assert(offsetof(PluginInfo, lpfnInstance) == 24, "instance function at 24");
static_assert(offsetof(PluginInfo, lpfnDependSvr) == 32, "dependency function at 32");
static_assert(offsetof(PluginInfo, lpBuildDate) == 40, "build date at 40");
