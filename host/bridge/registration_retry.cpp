#include "host/bridge/registration_retry.h"

namespace plexa_bridge {

namespace {
// Sent again at most this often after a "nobody listens", else this often.
constexpr int64_t kSoonNs = 250'000'000;
constexpr int64_t kEveryNs = 1'000'000'000;
}  // namespace

void RegistrationRetry::Sent(size_t lane, uint64_t id, const void* bytes, int32_t length, int64_t nowNs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = m_boundNs > 0;
    m_answered = false;
    m_hurry = false;
    m_lane = lane;
    m_id = id;
    m_lastNs = nowNs;
    m_bytes.assign(static_cast<const char*>(bytes),
                   static_cast<const char*>(bytes) + (length > 0 ? length : 0));
}

void RegistrationRetry::Answered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = false;
    m_answered = true;
}

void RegistrationRetry::NobodyListened() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hurry = m_pending;
}

bool RegistrationRetry::AnsweredBefore(uint64_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered && id == m_id;
}

bool RegistrationRetry::Due(int64_t nowNs, Send* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pending || nowNs - m_lastNs < (m_hurry ? kSoonNs : kEveryNs)) return false;
    m_lastNs = nowNs;
    m_hurry = false;
    ++m_resends;
    out->lane = m_lane;
    out->id = m_id;
    out->bytes = m_bytes;
    return true;
}

bool RegistrationRetry::Expire() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pending) return false;
    m_pending = false;
    m_failed = true;
    return true;
}

bool RegistrationRetry::Failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

uint64_t RegistrationRetry::Resends() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resends;
}

}  // namespace plexa_bridge
