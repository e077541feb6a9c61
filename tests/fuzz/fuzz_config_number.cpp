// Fuzzes the configuration number rule against a plain reference reading:
// strtoll over the same prefix, clamped to the signed 32-bit range.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/config_number.h"

namespace {

int32_t ReferenceNumber(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // strtoll would accept "0x" forms only with base 0; base 10 matches the rule.
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return 0;
    errno = 0;
    long long value = std::strtoll(start, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the rule reads up to the first NUL
    if (PLEXA2::ParseConfigNumber(text.c_str()) != ReferenceNumber(text)) std::abort();
    return 0;
}
