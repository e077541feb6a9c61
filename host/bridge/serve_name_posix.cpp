#include <unistd.h>

#include "host/bridge/serve_name.h"

namespace plexa_bridge {

std::string HostName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "serve";
    return host;
}

int64_t ProcessId() { return static_cast<int64_t>(getpid()); }

}  // namespace plexa_bridge
