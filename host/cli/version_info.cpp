/*
 * Prints the host's own line before it tries to load a module, so that line appears even when the
 * load fails, then prints the loaded module's descriptor.
 */
#include "host/cli/version_info.h"

#include <cstdio>
#include <string>

#include "host/run/exit_status.h"
#include "host/loader/module_loader.h"

namespace plexa_host {

const char* HostVersion() { return "1.1"; }

int PrintVersion(const RunOptions& options) {
    std::printf("plexa-host %s, drives %s version %d\n", HostVersion(), kExpectedModuleId,
                static_cast<int>(kExpectedModuleVersion));
    const bool named = !options.modulePath.empty();
    const std::string path = named ? options.modulePath : DefaultModulePath();
    NorvClientModule module;
    std::string error;
    if (!module.Load(path, &error)) {
        // A failed load of the default path still exits with kExitOk, since no module was asked
        // for; a named one reports to stderr and returns kExitModule.
        if (!named) {
            std::printf("module: none next to plexa-host (%s); --module names one\n", path.c_str());
            return kExitOk;
        }
        std::fprintf(stderr, "[plexa-host] error: %s\n", error.c_str());
        return kExitModule;
    }
    std::printf("module %s: %s version %d, built %s, depends on %s\n", module.Path().c_str(),
                module.ServiceId(), static_cast<int>(module.Version()), module.BuildDate(),
                module.Dependency());
    return kExitOk;
}

}  // namespace plexa_host
