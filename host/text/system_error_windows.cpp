/*
 * Asks Windows for the last error's text and falls back to its number.
 */
#include "host/text/system_error.h"

#include <windows.h>

namespace plexa_host {

std::string LastSystemErrorText() {
    DWORD code = GetLastError();
    char* text = nullptr;
    // The system allocates this buffer, so the text is copied into a string before LocalFree.
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = text ? text : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason;
}

}  // namespace plexa_host
