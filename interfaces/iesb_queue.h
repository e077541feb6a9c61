#pragma once

#include "interfaces/iknown.h"

class IEsbMessage;
class IMessageService;

// A message queue: many putters, one taker. An entry is a message with the
// service that delivered it.
class IESBQ : public IKnown {
public:
    // slot 3: waits at most `ms` for an entry; writes its sender. Null on
    // time-out or for the wake-up entry.
    virtual IEsbMessage* Take(int32_t ms, IMessageService** sender) = 0;
    // slot 4: the message belongs to the queue when Put returns 0; otherwise
    // it stays with the caller. Put(null, null) queues a wake-up entry.
    virtual int32_t Put(IEsbMessage* message, IMessageService* sender) = 0;
    // slot 5: entries queued now.
    virtual int32_t Count() = 0;
    // slot 6: the most entries ever queued at once.
    virtual int32_t PeakCount() = 0;
    // slot 7: 0 means unbounded.
    virtual int32_t SetCapacity(int32_t capacity) = 0;
    // slot 8: a Put on a full queue waits up to `steps` times 1 ms.
    virtual int32_t SetMaxDelay(int32_t steps) = 0;
    // slots 9 to 11
    virtual int32_t Reserved9() = 0;
    virtual int32_t Reserved10() = 0;
    virtual int32_t Reserved11() = 0;
    // slot 12: entries taken so far.
    virtual int32_t DoneCount() = 0;
};
