// The layout of the messages the client and its neighbours exchange: the
// tags by name, the index of each value within its tag, the kinds and codes
// a message is reset with, and the one rule for the sender an answer names.
// Constants, and two one-line rules (is it a registration, whose answer is
// it); no state.
#pragma once

#include <cstdint>

namespace plexa_layout {

// Kinds and codes given to Reset.
inline constexpr int32_t kKindRequest = 0;           // a test request; its code is the function number
inline constexpr int32_t kKindAnswer = 1;            // the answering service's registration answer
inline constexpr int32_t kKindRegistration = 2;      // the client's registration
inline constexpr int32_t kCodeRegistration = 2;      // code of the registration and of its answer
inline constexpr int32_t kCodeCodecBenchmark = 100;  // the codec benchmark's own message

// A message reset as the client's registration (kind 2, code 2).
constexpr bool IsRegistration(int32_t kind, int32_t code) {
    return kind == kKindRegistration && code == kCodeRegistration;
}

// The registration answer: tag 3 holds 3 and tag 5 holds 2, both at index 0.
inline constexpr int32_t kTagAnswerMark = 3;
inline constexpr int32_t kRegistrationAnswerMark = 3;
inline constexpr int32_t kTagAnswerCode = 5;
inline constexpr int32_t kRegistrationAnswerCode = 2;

// A request: its body (bytes at index 0), its sequence number, the sender
// index of the test that sent it, and the client's two addresses.
inline constexpr int32_t kTagBody = 8;
inline constexpr int32_t kTagSequence = 11;
inline constexpr int32_t kTagAsyncSender = 12;  // written by the asynchronous test
inline constexpr int32_t kTagSyncSender = 19;   // written by the synchronous test
inline constexpr int32_t kTagAddress = 100;
inline constexpr int32_t kAddressServer = 1;   // index of the server identity
inline constexpr int32_t kAddressService = 2;  // index of the service name

// Tags the codec benchmark writes and reads back, with no meaning beyond
// giving the facility a message of realistic shape: two integer tags, two
// address blocks (texts at 0 to 3, integers at 4 and 5) and one tag it only
// reads. Tags 5, 8 and 100 above take part too.
inline constexpr int32_t kTagCodecWordA = 46;  // 0: 2
inline constexpr int32_t kTagCodecWordB = 4;   // 0: 6
inline constexpr int32_t kTagCodecReadOnly = 6;
inline constexpr int32_t kTagCodecAddressA = 9;
inline constexpr int32_t kTagCodecAddressB = 10;

// Set (1 at index 0) by our NATS bridge on an answer it made itself because
// the far side did not answer in time.
inline constexpr int32_t kTagTimedOut = 121;

// The sender an answer belongs to, as the answering side reads it: the value
// at index 0 of tag 12 when the tag has one there, else of tag 19; a message
// with neither names no sender. A request carries exactly one of the two.
// `valueAt0(tag, &value)` tells whether the tag has a value at index 0 and
// reads it into value.
inline constexpr int32_t kNoSender = -1;

template <typename ValueAt0>
inline int32_t SenderIndexOf(ValueAt0&& valueAt0) {
    int32_t value = kNoSender;
    if (valueAt0(kTagAsyncSender, &value) || valueAt0(kTagSyncSender, &value)) return value;
    return kNoSender;
}

}  // namespace plexa_layout
