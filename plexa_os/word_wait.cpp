/*
 * Keeps one count of current spinners, which a granted ticket raises on construction and lowers on
 * destruction.
 */
#include "plexa_os/word_wait.h"

namespace PLEXA2 {
namespace detail {

namespace {

int32_t SpinnerLimit() {
    static const int32_t limit = UsableCores();
    return limit;
}

std::atomic<int32_t> g_spinners{0};

}  // namespace

SpinTicket::SpinTicket() : m_granted(false) {
    const int32_t limit = SpinnerLimit();
    if (g_spinners.load(std::memory_order_relaxed) >= limit) return;
    // Several threads may pass the load above together, so the old value decides: with a limit of
    // 4, an old 3 is granted and an old 4 is taken back.
    if (g_spinners.fetch_add(1, std::memory_order_relaxed) < limit) {
        m_granted = true;
        return;
    }
    g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

SpinTicket::~SpinTicket() {
    if (m_granted) g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace PLEXA2
