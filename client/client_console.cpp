#include "client/client_console.h"

#include <cstdarg>
#include <cstring>

namespace norv_console {

void Print(FILE* out, const char* format, ...) {
    if (out == nullptr) return;
    // The longest line is well under this; a longer one is cut, never split.
    char line[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) return;
    size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    std::fwrite(line, 1, size, out);
    std::fflush(out);
}

}  // namespace norv_console
