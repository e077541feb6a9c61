#pragma once

#include <cstdint>

#include "plexa_os/thread.h"

class CNorvClient;

// An asynchronous sender: its Run is the client's AsyncSendFunc.
class CSendThread : public PLEXA2::CThread {
public:
    explicit CSendThread(int32_t index);
    int32_t Run() override;

    CNorvClient* m_lpClient;  // set by the client's Initialise
    int32_t m_nIndex;
};
