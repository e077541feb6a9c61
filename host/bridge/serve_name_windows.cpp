#include <windows.h>

#include "host/bridge/serve_name.h"

namespace plexa_bridge {

std::string HostName() {
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof host;
    if (!GetComputerNameA(host, &length) || length == 0) return "serve";
    return std::string(host, length);
}

int64_t ProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

}  // namespace plexa_bridge
