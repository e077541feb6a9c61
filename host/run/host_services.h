// The host services that the module keeps but never calls: configuration,
// log and security. Real objects all the same, so that a module that did call
// them would reach something that answers to its identifier.
//
// Owned by the host for the whole run; AddRef and Release count nothing.
#pragma once

#include <cstring>

#include "interfaces/iknown.h"

namespace plexa_host {

class HostService : public IKnown {
public:
    explicit HostService(const char* id) : m_id(id) {}

    int32_t QueryInterface(const char* id, void** out) override {
        bool mine = id != nullptr && std::strcmp(id, m_id) == 0;
        if (out) *out = mine ? this : nullptr;
        return mine ? 1 : 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }

    const char* Id() const { return m_id; }

private:
    const char* m_id;
};

}  // namespace plexa_host
