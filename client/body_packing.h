#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

class CNorvClient;
class IEsbMessage;
class IRecordPacker;

struct FillerDeleter {
    void operator()(uint8_t* filler) const { std::free(filler); }
};
using Filler = std::unique_ptr<uint8_t[], FillerDeleter>;

// A filler block of `size` bytes, every byte `value`; null when memory runs
// out. A zero filler comes zeroed from the system, so even a large one costs
// no pass over its pages.
Filler AllocateFiller(int32_t size, uint8_t value);

// The body every request of one sender carries: the input parameters packed
// once into the sender's own packer, or, without parameters (or without a
// packer to pack them), a filler block of pack_size bytes.
//
// Owned by the sender's thread; the packer and the filler go when it goes.
class CRequestBody {
public:
    CRequestBody() = default;
    ~CRequestBody();

    // Allocates the filler with every byte `fillerByte`; until TakePacker
    // packs the parameters it is the body. False when it cannot be
    // allocated; the reason has been reported then.
    bool PrepareFiller(CNorvClient* client, int32_t senderIndex, uint8_t fillerByte);
    // Obtains the sender's packer and, when the client has input parameters,
    // packs them into it: the packed record becomes the body.
    void TakePacker(CNorvClient* client);
    // Both, in that order.
    bool Prepare(CNorvClient* client, int32_t senderIndex, uint8_t fillerByte);

    // Puts the body into tag 8 of a request. Nothing is read back and the
    // result of PutBytes is not looked at: keeping the body is the host's
    // part, and a host that cannot keep one says so itself.
    void WriteInto(IEsbMessage* message) const;

    const void* Data() const { return m_data; }
    int32_t Size() const { return m_size; }

    CRequestBody(const CRequestBody&) = delete;
    CRequestBody& operator=(const CRequestBody&) = delete;

private:
    Filler m_filler;
    IRecordPacker* m_lpPacker = nullptr;
    const void* m_data = nullptr;
    int32_t m_size = 0;
};
