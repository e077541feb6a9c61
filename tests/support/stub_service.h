#pragma once

// A chain neighbour that takes part in nothing: it knows no interface,
// lives as long as its owner, refuses what is delivered to it and answers
// every other call as done. Tests and benchmarks derive from it and override
// only the calls they look at (mostly Deliver). Header-only.

#include <cstdint>

#include "interfaces/iesb_message.h"
#include "interfaces/imessage_service.h"
#include "interfaces/irecord.h"

namespace test_support {

class StubService : public IMessageService {
public:
    explicit StubService(const char* name) : m_name(name) {}

    int32_t QueryInterface(const char*, void** out) override {
        if (out) *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Refused: the message stays the sender's.
    int32_t Deliver(IEsbMessage*, IMessageService*) override { return 1; }
    int32_t SetPrevious(IMessageService*) override { return 0; }
    int32_t SetNext(IMessageService*) override { return 0; }
    int32_t Unlink() override { return 0; }
    const char* GetName() override { return m_name; }
    const char* SetName(const char*) override { return m_name; }
    int32_t GetStatus() override { return 0; }
    int32_t StatusHookA() override { return 0; }
    int32_t StatusHookB() override { return 0; }
    int32_t SetOtherDependency(const char*, IKnown*, void*) override { return 0; }
    int32_t Initialise() override { return 0; }
    int32_t Start() override { return 0; }
    int32_t Stop() override { return 0; }
    void OnEvent4() override {}
    void OnEvent3() override {}
    int32_t HandleManagement(IRecordUnpacker*, IRecordPacker*, void*) override { return -1; }
    int32_t HandleMessage(IEsbMessage*, IMessageService*, int32_t) override { return 0; }
    // No neighbour to pass to: as a refused Deliver.
    int32_t Forward(IEsbMessage*, IMessageService*) override { return 1; }

private:
    const char* m_name;
};

}  // namespace test_support
