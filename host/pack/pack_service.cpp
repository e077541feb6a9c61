/*
 * Hands out heap-made RecordPackers that delete themselves on their last Release. The live counter
 * is held through a shared_ptr that each packer also keeps, so a packer ending after the service
 * still has a counter to lower.
 */
#include "host/pack/pack_service.h"

#include <cstring>
#include <new>

#include "host/pack/record_packer.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

PackService::PackService() : m_live(std::make_shared<std::atomic<int32_t>>(0)) {}

int32_t PackService::QueryInterface(const char* id, void** out) {
    const bool mine = id != nullptr && std::strcmp(id, plexa_ids::kPackService) == 0;
    if (out != nullptr) *out = mine ? static_cast<IPackService*>(this) : nullptr;
    return mine ? 1 : 0;
}

IRecordPacker* PackService::NewPacker(int32_t kind) {
    if (kind != kRecordPacker) return nullptr;
    // A failed allocation gives null, the same result as an unknown kind.
    return new (std::nothrow) RecordPacker(RecordPacker::kEndsOnRelease, m_live);
}

}  // namespace plexa_host
