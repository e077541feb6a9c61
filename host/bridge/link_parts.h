// The book of a link made of several connections of one transport (the
// bridge's reply lanes and publisher, serve's workers), each of which
// connects again by itself after a fault: the link is up once every part is,
// down while any is not, and lost when one part has used its reconnect
// attempts up. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "host/bridge/link_state.h"
#include "host/bridge/request_transport.h"

namespace plexa_bridge {

class CLinkParts {
public:
    // `report` hears every change after the first connection (down,
    // reconnected, lost), under the book's lock so that the changes are
    // heard in the order they happened.
    explicit CLinkParts(std::function<void(LinkEvent)> report) : m_report(std::move(report)) {}

    // How many parts make the link; set before the first one connects.
    void SetCount(int parts) { m_count = parts; }
    // A part connected (again).
    void PartUp();
    // A part's connection failed; `quiet` (our own stop under way): the
    // link is not counted or reported as down.
    void PartDown(bool quiet = false);
    // Takes one more attempt of a part that has made *attempts of at most
    // maxReconnects (-1: no end); false when they are used up, the link
    // then lost (reported once).
    bool TakeAttempt(int32_t* attempts, int32_t maxReconnects);

    CLinkState& State() { return m_link; }
    const CLinkState& State() const { return m_link; }

private:
    std::function<void(LinkEvent)> m_report;
    CLinkState m_link;
    std::mutex m_mutex;
    int m_count = 0;
    int m_up = 0;           // under m_mutex
    bool m_everUp = false;  // under m_mutex
};

}  // namespace plexa_bridge
