// Loading the client module the way the framework does: open the file, find
// the four exported functions by name, read the descriptor at index 0 and
// check that the module is the one this host drives.
//
// Nothing here links the module's code; everything goes through the exports
// and the interfaces. Not thread-safe: load, create and init on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/iknown.h"
#include "interfaces/plugin_info.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

// The identity a module must carry to be driven by this host.
inline constexpr const char* kExpectedModuleId = plexa_ids::kNorvClient;
inline constexpr int32_t kExpectedModuleVersion = kNorvClientVersion;

// An opened dynamic library. Closing it while objects of it live is the
// caller's fault: close only after every service has been released.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // false with the system's reason in *error.
    bool Open(const std::string& path, std::string* error);
    // Null when the library has no such export.
    void* Symbol(const char* name) const;
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

// The client module: its exports resolved and its descriptor checked.
class NorvClientModule {
public:
    using InfoFunction = PFN_GetNorvClientInfo;

    // Opens `path`, resolves GetNorvClientInfo, GetNorvClientInstance,
    // GetNorvClientInit and GetNorvClientDependSvr, reads descriptor 0 and
    // checks its identifier and version. On false, *error says which step
    // failed and why, naming the file.
    bool Load(const std::string& path, std::string* error);

    const std::string& Path() const { return m_path; }
    const char* ServiceId() const { return m_info.lpServiceId; }
    int32_t Version() const { return m_info.nVersion; }
    const char* BuildDate() const { return m_info.lpBuildDate ? m_info.lpBuildDate : ""; }
    // The identifier of the host service the module depends on.
    const char* Dependency() const { return m_dependency; }

    // A new service, created through the descriptor; null when the module
    // could not create one.
    IKnown* NewService() const;
    // Runs the service's Initialise through the descriptor's init function:
    // 0 ready, non-zero failed.
    int32_t InitService(IKnown* service) const;

private:
    SharedLibrary m_library;
    std::string m_path;
    PluginInfo m_info{};
    const char* m_dependency = "";
};

// The module file the host loads when none is named: qsv_norvclient.so
// (qsv_norvclient.dll on Windows) in the directory of the running executable.
std::string DefaultModulePath();

}  // namespace plexa_host
