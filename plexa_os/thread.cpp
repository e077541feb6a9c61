/*
 * Holds the platform-independent part of CThread: construction starts nothing, and Signal does
 * nothing.
 */
#include "plexa_os/thread.h"

namespace PLEXA2 {

CThread::CThread() : m_bStop(false), m_hThread(nullptr) {}

int32_t CThread::Signal() { return 0; }

}  // namespace PLEXA2
