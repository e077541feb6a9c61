// Opening a module with the dynamic linker.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "host/loader/module_file_check.h"
#include "host/loader/module_loader.h"

namespace plexa_host {

bool SharedLibrary::Open(const std::string& path, std::string* error) {
    Close();
    if (!CheckModuleFile(path, ModuleFormat::Elf, error)) return false;
    // RTLD_NOW: an unresolved symbol fails here, not in the middle of a run.
    m_handle = dlopen(ModuleLoadPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = dlerror();
        *error = reason ? reason : "unknown reason";
        return false;
    }
    return true;
}

void* SharedLibrary::Symbol(const char* name) const {
    if (!m_handle) return nullptr;
    return dlsym(m_handle, name);
}

void SharedLibrary::Close() {
    if (!m_handle) return;
    dlclose(m_handle);
    m_handle = nullptr;
}

std::string DefaultModulePath() {
    constexpr char kModuleFileName[] = "qsv_norvclient.so";
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    const std::string self = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    const size_t slash = self.find_last_of('/');
    if (slash == std::string::npos) return kModuleFileName;
    return self.substr(0, slash + 1) + kModuleFileName;
}

}  // namespace plexa_host
