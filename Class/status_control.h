#pragma once

#include <cstdint>

#include "plexa_os/thread.h"

class CMessageServiceImpl;

// Polls the service's status and calls its hooks: 5 or 6 StatusHookA, 7 or 16
// StatusHookB. Nothing in the system starts it.
class CStatusControlThread : public PLEXA2::CThread {
public:
    explicit CStatusControlThread(CMessageServiceImpl* service);
    ~CStatusControlThread() override;
    int32_t Run() override;

    CMessageServiceImpl* m_lpService;
};

// Carries the service's status value (written once by the service's
// constructor, read-only afterwards) and owns the status thread, which it
// stops without limit when destroyed.
class CStatusControl {
public:
    explicit CStatusControl(CMessageServiceImpl* service);
    virtual ~CStatusControl();

    CMessageServiceImpl* m_lpService;
    int32_t m_nStatus;
    CStatusControlThread m_thread;

    CStatusControl(const CStatusControl&) = delete;
    CStatusControl& operator=(const CStatusControl&) = delete;
};
