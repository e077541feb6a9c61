#pragma once

#include <string>

namespace plexa_host {

// The system's text for the calling thread's last error (GetLastError on
// Windows, errno elsewhere), without its line end ("error N" when the system
// has none).
std::string LastSystemErrorText();

}  // namespace plexa_host
