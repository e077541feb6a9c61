#pragma once

#include "interfaces/iknown.h"

class IEsbMessage;
class IESBQ;

// The host's message factory ("com.orvane.plexa.esbmessagefactory").
class IMessageFactory : public IKnown {
public:
    // slots 3 and 4
    virtual int32_t Reserved3() = 0;
    virtual int32_t Reserved4() = 0;
    // slot 5: a new message, or null when none can be had.
    virtual IEsbMessage* NewMessage() = 0;
    // slot 6: a new queue.
    virtual IESBQ* NewQueue() = 0;
    // slot 7: takes a queue back, with the messages still queued in it.
    virtual int32_t FreeQueue(IESBQ* queue) = 0;
};
