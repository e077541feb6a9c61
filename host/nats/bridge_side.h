#pragma once

#include "host/run/answering_side.h"

namespace plexa_nats {

struct BridgeChoice;

// The answering side for plexa-host's load test: the NATS bridge when the
// command line (--nats) or the chain file (<bridge>) asks for it, otherwise
// whatever `fallback` makes (our in-process answering service).
//
// In the summary the bridge's side reports the real answers only (timed-out
// ones apart), and the latency figures and histogram are the requests'
// round trips through NATS: the factory's message lifetimes would mix the
// request messages, ended when published, with the answers made here.
// `choice` must outlive the maker.
plexa_host::AnsweringSideMaker BridgeSideMaker(BridgeChoice* choice, plexa_host::AnsweringSideMaker fallback);

}  // namespace plexa_nats
