#include "host/loader/module_loader.h"
#include "host/loader/module_file_check.h"
#include "host/text/system_error.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace plexa_host {

namespace {

#if defined(_WIN32)
constexpr char kModuleFileName[] = "qsv_norvclient.dll";
#else
constexpr char kModuleFileName[] = "qsv_norvclient.so";
#endif

// Function pointers travel through the descriptor as data pointers.
template <typename Function>
Function AsFunction(void* address) {
    Function function;
    static_assert(sizeof(function) == sizeof(address), "function and data pointers differ in size");
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

}  // namespace

SharedLibrary::~SharedLibrary() { Close(); }

bool SharedLibrary::Open(const std::string& path, std::string* error) {
    Close();
#if defined(_WIN32)
    if (!CheckModuleFile(path, ModuleFormat::Pe, error)) return false;
    m_handle = LoadLibraryA(path.c_str());
    if (!m_handle) {
        *error = LastSystemErrorText();
        return false;
    }
#else
    // RTLD_NOW: an unresolved symbol fails here, not in the middle of a run.
    if (!CheckModuleFile(path, ModuleFormat::Elf, error)) return false;
    m_handle = dlopen(ModuleLoadPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = dlerror();
        *error = reason ? reason : "unknown reason";
        return false;
    }
#endif
    return true;
}

void* SharedLibrary::Symbol(const char* name) const {
    if (!m_handle) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
    return dlsym(m_handle, name);
#endif
}

void SharedLibrary::Close() {
    if (!m_handle) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    dlclose(m_handle);
#endif
    m_handle = nullptr;
}

bool NorvClientModule::Load(const std::string& path, std::string* error) {
    m_path = path;
    std::string reason;
    if (!m_library.Open(path, &reason)) {
        *error = "cannot load the module " + path + ": " + reason;
        return false;
    }

    static const char* const kExports[] = {"GetNorvClientInfo", "GetNorvClientInstance", "GetNorvClientInit",
                                           "GetNorvClientDependSvr"};
    void* exports[4] = {};
    for (int i = 0; i < 4; ++i) {
        exports[i] = m_library.Symbol(kExports[i]);
        if (!exports[i]) {
            *error =
                "the module " + path + " does not export " + kExports[i] + " (not a plexa plug-in module?)";
            return false;
        }
    }

    auto info = AsFunction<InfoFunction>(exports[0]);
    PluginInfo descriptor{};
    if (info(0, &descriptor) != 1) {
        *error = "the module " + path + " has no descriptor at index 0";
        return false;
    }
    if (!descriptor.serviceId || std::strcmp(descriptor.serviceId, kExpectedModuleId) != 0) {
        *error = "the module " + path + " is \"" + (descriptor.serviceId ? descriptor.serviceId : "(null)") +
                 "\", this host drives \"" + kExpectedModuleId + "\"";
        return false;
    }
    if (descriptor.version != kExpectedModuleVersion) {
        *error = "the module " + path + " has version " + std::to_string(descriptor.version) +
                 ", this host drives version " + std::to_string(kExpectedModuleVersion);
        return false;
    }
    if (!descriptor.initFunction || !descriptor.instanceFunction || !descriptor.dependencyFunction) {
        *error = "the descriptor of the module " + path + " lacks a function pointer";
        return false;
    }

    const char* dependency = AsFunction<DependencyFunction>(descriptor.dependencyFunction)();
    m_dependency = dependency ? dependency : "";
    m_info = descriptor;
    return true;
}

IKnown* NorvClientModule::NewService() const {
    if (!m_info.instanceFunction) return nullptr;
    return AsFunction<InstanceFunction>(m_info.instanceFunction)();
}

int32_t NorvClientModule::InitService(IKnown* service) const {
    if (!m_info.initFunction) return 1;
    return AsFunction<InitFunction>(m_info.initFunction)(service, nullptr, nullptr, nullptr);
}

std::string DefaultModulePath() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string self(buffer, length);
    size_t slash = self.find_last_of("\\/");
#else
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string self = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    size_t slash = self.find_last_of('/');
#endif
    if (slash == std::string::npos) return kModuleFileName;
    return self.substr(0, slash + 1) + kModuleFileName;
}

}  // namespace plexa_host
