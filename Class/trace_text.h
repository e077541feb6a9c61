#pragma once

#include <cstddef>
#include <cstring>

// Trace texts are plain concatenations of short texts; joining them with
// memcpy costs a small fraction of a printf on the delivery path, which runs
// twice for every message.
class CTraceText {
public:
    CTraceText() { m_text[0] = '\0'; }

    // Appends at most `limit` characters of `text`; the result is always
    // NUL-terminated and never longer than the buffer allows.
    CTraceText& Add(const char* text, size_t limit = kCapacity) {
        size_t length = strnlen(text, limit);
        if (length > kCapacity - 1 - m_length) length = kCapacity - 1 - m_length;
        std::memcpy(m_text + m_length, text, length);
        m_length += length;
        m_text[m_length] = '\0';
        return *this;
    }
    // Appends a string literal: its length is known, so nothing is measured.
    template <size_t N>
    CTraceText& AddLiteral(const char (&literal)[N]) {
        static_assert(N >= 1, "a string literal ends with its NUL");
        size_t length = N - 1;
        if (length > kCapacity - 1 - m_length) length = kCapacity - 1 - m_length;
        std::memcpy(m_text + m_length, literal, length);
        m_length += length;
        m_text[m_length] = '\0';
        return *this;
    }
    const char* Text() const { return m_text; }
    size_t Length() const { return m_length; }

    // "Push To " + name (261) + " at:" + application identity (37) + NUL, with room to spare.
    static constexpr size_t kCapacity = 320;

private:
    char m_text[kCapacity];  // only the first m_length + 1 bytes are written
    size_t m_length = 0;
};
