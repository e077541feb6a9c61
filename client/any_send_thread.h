#pragma once

#include <cstdint>

#include "plexa_os/event.h"
#include "plexa_os/thread.h"

class CNorvClient;

// A synchronous sender: its Run is the client's SyncSendFunc. The sender
// event is set once per answer (by a worker) and once by the client's Stop.
class CAnySendThread : public PLEXA2::CThread {
public:
    explicit CAnySendThread(int32_t index);
    int32_t Run() override;

    CNorvClient* m_lpClient;  // set by the client's Initialise
    PLEXA2::CEvent m_event;
    int32_t m_nIndex;
};
