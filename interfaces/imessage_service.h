#pragma once

#include "interfaces/iknown.h"

class IEsbMessage;
class IRecordUnpacker;
class IRecordPacker;

// A message service in a chain. 0 means success or acceptance.
class IMessageService : public IKnown {
public:
    // slot 3: the message belongs to this service when Deliver returns 0.
    virtual int32_t Deliver(IEsbMessage* message, IMessageService* sender) = 0;
    // slots 4 to 6: chain links.
    virtual int32_t SetPrevious(IMessageService* service) = 0;
    virtual int32_t SetNext(IMessageService* service) = 0;
    virtual int32_t Unlink() = 0;
    // slots 7 and 8: the service name (at most 261 characters).
    virtual const char* GetName() = 0;
    virtual const char* SetName(const char* name) = 0;
    // slots 9 to 11: status value and its hooks.
    virtual int32_t GetStatus() = 0;
    virtual int32_t StatusHookA() = 0;
    virtual int32_t StatusHookB() = 0;
    // slot 12: a dependency outside the known table.
    virtual int32_t SetOtherDependency(const char* id, IKnown* service, void* extra) = 0;
    // slot 13: 0 ready, 1 failed.
    virtual int32_t Initialise() = 0;
    // slot 14
    virtual int32_t Start() = 0;
    // slot 15: the result of the wait for the workers.
    virtual int32_t Stop() = 0;
    // slots 16 and 17
    virtual void OnEvent4() = 0;
    virtual void OnEvent3() = 0;
    // slot 18
    virtual int32_t HandleManagement(IRecordUnpacker* request, IRecordPacker* answer, void* extra) = 0;
    // slot 19: runs on a worker thread; the handler owns the message.
    virtual int32_t HandleMessage(IEsbMessage* message, IMessageService* sender, int32_t queueIndex) = 0;
    // slot 20: passes the message to the neighbour on the other side of
    // `origin` (down the chain for null); the target's Deliver result.
    virtual int32_t Forward(IEsbMessage* message, IMessageService* origin) = 0;
};
