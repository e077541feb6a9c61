#pragma once

#include <cstdint>

#include "plexa_os/thread.h"

class CMessageServiceImpl;

// One worker: its Run is the owning service's ThreadFunc for its index.
class CMessageServiceThread : public PLEXA2::CThread {
public:
    CMessageServiceThread();
    ~CMessageServiceThread() override;
    int32_t Run() override;

    CMessageServiceImpl* m_lpService;  // set by Initialise
    int32_t m_nIndex;
};
