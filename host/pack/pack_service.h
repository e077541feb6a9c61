// PackService: the host's record-packing service, injected into a module as
// "com.orvane.plexa.qxpacksvr".
//
// NewPacker(2) gives a new RecordPacker that the caller ends with its
// Release; any other kind gives null. The service counts the packers it made
// that are still alive, so a test can see that every one was released.
//
// Threads: NewPacker may be called from any thread. Owned by the host, which
// keeps it alive as long as any module holds it; packers may outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "interfaces/irecord.h"

namespace plexa_host {

class PackService final : public IPackService {
public:
    static constexpr int32_t kRecordPacker = 2;

    PackService();

    // Answers "com.orvane.plexa.qxpacksvr" with this service.
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t Reserved3() override { return 0; }
    IRecordPacker* NewPacker(int32_t kind) override;

    int32_t LivePackers() const { return m_live->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<int32_t>> m_live;
};

}  // namespace plexa_host
