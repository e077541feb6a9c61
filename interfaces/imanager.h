#pragma once

#include "interfaces/iknown.h"

class IRecordUnpacker;
class IRecordPacker;

// Management requests and life-cycle events.
class IManager : public IKnown {
public:
    // slot 3: the service's management result (-1 for an unknown function).
    virtual int32_t HandleManagement(IRecordUnpacker* request, IRecordPacker* answer, void* extra) = 0;
    // slot 4: returns 1.
    virtual int32_t Probe() = 0;
    // slot 5: 1 start, 2 stop, 3 and 4 the service's event hooks; returns 1.
    virtual int32_t Notify(int32_t event, void* extra1, void* extra2) = 0;
};
