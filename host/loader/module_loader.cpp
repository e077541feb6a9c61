#include "host/loader/module_loader.h"
#include "interfaces/imessage_service.h"

#include <cstring>

namespace plexa_host {

namespace {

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

#include "host/loader/module_file_check.h"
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
    if (!descriptor.lpServiceId || std::strcmp(descriptor.lpServiceId, kExpectedModuleId) != 0) {
        *error = "the module " + path + " is \"" +
                 (descriptor.lpServiceId ? descriptor.lpServiceId : "(null)") + "\", this host drives \"" +
                 kExpectedModuleId + "\"";
        return false;
    }
    if (descriptor.nVersion != kExpectedModuleVersion) {
        *error = "the module " + path + " has version " + std::to_string(descriptor.nVersion) +
                 ", this host drives version " + std::to_string(kExpectedModuleVersion);
        return false;
    }
    if (!descriptor.lpfnInit || !descriptor.lpfnInstance || !descriptor.lpfnDependSvr) {
        *error = "the descriptor of the module " + path + " lacks a function pointer";
        return false;
    }

    const char* dependency = descriptor.lpfnDependSvr();
    m_dependency = dependency ? dependency : "";
    m_info = descriptor;
    return true;
}

IKnown* NorvClientModule::NewService() const {
    if (!m_info.lpfnInstance) return nullptr;
    return m_info.lpfnInstance();
}

int32_t NorvClientModule::InitService(IKnown* service) const {
    if (!m_info.lpfnInit) return 1;
    // The service a module creates is its IKnown and its IMessageService at one address.
    return m_info.lpfnInit(static_cast<IMessageService*>(service), nullptr, nullptr, nullptr);
}

}  // namespace plexa_host
