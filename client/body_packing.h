#pragma once

#include <cstdint>
#include <memory>

class CNorvClient;
class IRecordPacker;

// The body every request of one sender carries: the input parameters packed
// once into the sender's own packer, or, without parameters (or without a
// packer to pack them), a filler block of pack_size bytes.
//
// Owned by the sender's thread; the packer and the filler go when it goes.
class IEsbMessage;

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

    // Writes the body into tag 8 of a request. False when the message does
    // not hold it afterwards (a pack_size beyond what a message takes);
    // reported once. What PutBytes returns means nothing to the interface, so
    // the field is read back instead.
    bool WriteInto(IEsbMessage* message, CNorvClient* client, int32_t senderIndex);

    const void* Data() const { return m_data; }
    int32_t Size() const { return m_size; }

    CRequestBody(const CRequestBody&) = delete;
    CRequestBody& operator=(const CRequestBody&) = delete;

private:
    std::unique_ptr<uint8_t[]> m_filler;
    IRecordPacker* m_lpPacker = nullptr;
    const void* m_data = nullptr;
    int32_t m_size = 0;
    bool m_writeFailureReported = false;
};

// A filler block of `size` bytes, every byte `value`; null when memory runs
// out.
std::unique_ptr<uint8_t[]> AllocateFiller(int32_t size, uint8_t value);
