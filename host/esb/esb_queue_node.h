#pragma once

#include <atomic>

class IEsbMessage;
class IMessageService;

namespace plexa_host {

// A queue entry. Every message of ours carries one, so that queuing it needs
// no memory; a message is in at most one queue at a time.
struct EsbQueueNode {
    std::atomic<EsbQueueNode*> next{nullptr};
    IEsbMessage* message = nullptr;
    IMessageService* sender = nullptr;
    bool pooled = false;  // a queue-owned node (wake-up entry, foreign message)
};

}  // namespace plexa_host
