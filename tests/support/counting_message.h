#pragma once

#include "interfaces/iesb_message.h"

namespace test_support {

// A message that is not the host's own: every slot does nothing, and its
// releases are counted, so a test sees who gave it back and how often.
class CountingMessage : public IEsbMessage {
public:
    int32_t QueryInterface(const char*, void** out) override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override {
        ++released;
        return 1;
    }
    IEsbField* Field(int32_t) override { return nullptr; }
    int32_t Load(const void*, int32_t) override { return 1; }
    int32_t Reserved5() override { return 0; }
    const void* Serialize(int32_t*) override { return nullptr; }
    int32_t Stamp(int32_t) override { return 0; }
    int32_t Reset(int32_t, int32_t) override { return 0; }
    int32_t Reserved9() override { return 0; }
    int32_t Reserved10() override { return 0; }
    int32_t Reserved11() override { return 0; }
    int32_t Reserved12() override { return 0; }
    int32_t Reserved13() override { return 0; }
    int32_t Reserved14() override { return 0; }
    int32_t Reserved15() override { return 0; }
    int32_t AppendTrace(const char*) override { return 0; }
    int released = 0;
};

}  // namespace test_support
