#pragma once

#include <string>

namespace plexa_host {

#if defined(_WIN32)
// The system's text for the calling thread's last error, without its line
// end ("error N" when the system has none).
std::string LastSystemErrorText();
#endif

}  // namespace plexa_host
