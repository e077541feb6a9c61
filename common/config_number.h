// Header-only rules that the module and the host share. Nothing here wraps
// the platform or keeps state, so every part of the tree may include it and
// nothing of it is linked or exported.
#pragma once

#include <cstdint>

// The framework's namespace: the rule is the framework's own, applied alike
// to configuration nodes, message fields and records.
namespace PLEXA2 {

// The configuration number rule: leading white space skipped, an optional
// sign, decimal digits up to the first other character; no digits read as 0,
// and values beyond the signed 32-bit range read as the nearest limit.
// A null text reads as 0.
inline int32_t ParseConfigNumber(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // Accumulate as a negative magnitude so INT32_MIN fits; stop growing once
    // the limit is passed (the rest of the digits cannot bring it back).
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    while (*p >= '0' && *p <= '9') {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    if (negative) return magnitude >= kLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace PLEXA2
