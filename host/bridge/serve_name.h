// What a serve's default name is made of; the platform's files give them.
#pragma once

#include <cstdint>
#include <string>

namespace plexa_bridge {

// The machine's host name, "serve" when it cannot be read.
std::string HostName();
int64_t ProcessId();

}  // namespace plexa_bridge
