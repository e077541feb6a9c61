/*
 * Turns the service's status value into hook calls on a thread that loops until its stop flag is
 * set, ignoring the hooks' results.
 */
#include "Class/status_control.h"

#include "Class/service_impl.h"

CStatusControlThread::CStatusControlThread(CMessageServiceImpl* service) : m_lpService(service) {}

CStatusControlThread::~CStatusControlThread() = default;

int32_t CStatusControlThread::Run() {
    // Polled through the vtable so a derived service's hooks are the ones run.
    while (!m_bStop.load()) {
        switch (m_lpService->GetStatus()) {
            case 5:
            case 6:
                m_lpService->StatusHookA();
                break;
            case 7:
            case 16:
                m_lpService->StatusHookB();
                break;
            default:
                break;
        }
    }
    return 0;
}

CStatusControl::CStatusControl(CMessageServiceImpl* service)
    : m_lpService(service), m_nStatus(0), m_thread(service) {}

// The thread must end before the members go, because its loop calls GetStatus, which reads
// m_nStatus.
CStatusControl::~CStatusControl() { m_thread.Stop(-1); }
