#pragma once

#include "interfaces/plexa_abi.h"

// Root of every component interface.
class IKnown {
public:
    // slot 0: writes the interface that answers `id` (or null) into *out;
    // 1 when found, 0 when nothing answers.
    virtual int32_t QueryInterface(const char* id, void** out) = 0;
    // slot 1
    virtual int32_t AddRef() = 0;
    // slot 2: ends the object's life where the object says so.
    virtual int32_t Release() = 0;
};
