#pragma once

// A chain neighbour that takes part in nothing: it lives as long as its
// owner, refuses what is delivered to it and answers every other call as the
// host's message services do (host/esb/message_service_base.h). Tests and
// benchmarks derive from it and override only the calls they look at
// (mostly Deliver). Header-only.

#include <cstdint>

#include "host/esb/message_service_base.h"
#include "interfaces/iesb_message.h"
#include "interfaces/irecord.h"

namespace test_support {

class StubService : public plexa_host::CMessageServiceBase {
public:
    explicit StubService(const char* name) : CMessageServiceBase(name) {}

    // Refused: the message stays the sender's.
    int32_t Deliver(IEsbMessage*, IMessageService*) override { return 1; }
};

}  // namespace test_support
