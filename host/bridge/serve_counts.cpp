/*
 * Adds one set of serve counts to another, field by field, so that per-worker counts can be
 * totalled. A counter new to the struct must be added here too, or totals miss it.
 */
#include "host/bridge/serve_counts.h"

namespace plexa_bridge {

void ServeCounts::Add(const ServeCounts& o) {
    served += o.served;
    registrations += o.registrations;
    malformed += o.malformed;
    no_reply_subject += o.no_reply_subject;
    publish_failed += o.publish_failed;
    refused_pending += o.refused_pending;
    refused += o.refused;
    dropped += o.dropped;
    duplicated += o.duplicated;
    delayed += o.delayed;
    misaddressed += o.misaddressed;
    for (int i = 0; i < kMaxSenders; ++i) per_sender[i] += o.per_sender[i];
    other_sender += o.other_sender;
}

}  // namespace plexa_bridge
