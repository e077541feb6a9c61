#pragma once

#include "interfaces/iknown.h"

class IConfigNode;

// Injection of configuration nodes and host services.
class IIoC : public IKnown {
public:
    // slot 3: kind "plugin" or "pub"; returns 1.
    virtual int32_t SetConfigNode(const char* kind, IConfigNode* node, void* extra) = 0;
    // slot 4: a host service by identifier; returns 1.
    virtual int32_t SetDependency(const char* id, IKnown* service, void* extra) = 0;
};
