/*
 * Turns errno into text, copying it first because later calls may change it.
 */
#include "host/text/system_error.h"

#include <cerrno>
#include <cstring>

namespace plexa_host {

std::string LastSystemErrorText() {
    const int code = errno;
    const char* text = std::strerror(code);
    return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace plexa_host
