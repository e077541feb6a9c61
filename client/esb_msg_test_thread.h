#pragma once

#include <cstdint>

#include "plexa_os/thread.h"

class CNorvClient;

// A message codec benchmark thread: its Run is the client's EsbMsgTestFunc.
class CEsbMsgTestThread : public PLEXA2::CThread {
public:
    explicit CEsbMsgTestThread(int32_t index);
    int32_t Run() override;

    CNorvClient* m_lpClient;  // set by the client's Initialise
    int32_t m_nIndex;
};
