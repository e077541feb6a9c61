// The answering service's settings as the chain file's <answer> element (or
// --answer KEY=VALUE) gives them.
//
//   name               the service's name in the chain (default "answer")
//   workers            0 answers inline inside Deliver; N answers on N threads
//   processing_ms      fixed time spent on every answer
//   refuse_every       Deliver refuses every Nth request (0: never); likewise
//   drop_every         released unanswered
//   duplicate_every    answered twice
//   delay_every        answered after delay_ms
//   misaddress_every   answered to sender misaddress_index
//   seed               shifts where the every-Nth faults fall
//   answer_registration  1 answers the registration (default), 0 does not
//   refuse_registration  1 refuses it at Deliver
#pragma once

#include <string>

#include "host/answer/answer_service.h"
#include "host/run/chain_file.h"

namespace plexa_host {

struct AnswerSettings {
    std::string name = "answer";
    AnswerOptions options;
};

// false with a message naming the key when a key is unknown or a value is not
// a whole number in its range.
bool ReadAnswerSettings(const Assignments& attributes, AnswerSettings* settings, std::string* error);

// One line for people: "inline", "2 workers, 5 ms per answer, refuses every 100th".
std::string DescribeAnswerSettings(const AnswerSettings& settings);

}  // namespace plexa_host
