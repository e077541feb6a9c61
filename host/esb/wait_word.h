#pragma once

#include <atomic>
#include <cstdint>

namespace plexa_host {

// A 32-bit word a thread can sleep on until another thread wakes it: a
// futex on Linux, a mutex with a condition variable elsewhere.
class CWaitWord {
public:
    CWaitWord();
    ~CWaitWord();

    std::atomic<int32_t> value{0};

    // Sleeps while `value` equals `expected`, at most `timeoutNs` (negative:
    // without limit). May return early; callers look at the word again.
    void Wait(int32_t expected, int64_t timeoutNs);
    void WakeOne();
    void WakeAll();

    CWaitWord(const CWaitWord&) = delete;
    CWaitWord& operator=(const CWaitWord&) = delete;

private:
#if !defined(__linux__)
    void* m_fallback = nullptr;
#endif
};

}  // namespace plexa_host
