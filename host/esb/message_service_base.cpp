/*
 * Keeps a service's two chain links and its name, and supplies default answers for interface
 * queries and handed-in messages. The setters touch only this object; Unlink alone calls into the
 * neighbours.
 */
#include "host/esb/message_service_base.h"

#include <cstring>

#include "interfaces/iesb_message.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

CMessageServiceBase::CMessageServiceBase(const char* name) { CopyName(name); }

int32_t CMessageServiceBase::QueryInterface(const char* id, void** out) {
    if (out == nullptr) return 0;
    // A null or unknown id falls through, so the caller's pointer is cleared.
    if (id != nullptr && std::strcmp(id, plexa_ids::kMessageService) == 0) {
        *out = static_cast<IMessageService*>(this);
        return 1;
    }
    *out = nullptr;
    return 0;
}

int32_t CMessageServiceBase::SetPrevious(IMessageService* service) {
    m_lpPrevious = service;
    return 0;
}

int32_t CMessageServiceBase::SetNext(IMessageService* service) {
    m_lpNext = service;
    return 0;
}

int32_t CMessageServiceBase::Unlink() {
    // Either neighbour may be null at an end of the chain. The links stay set, so a second call
    // would write these same neighbours into each other again.
    if (m_lpPrevious != nullptr) m_lpPrevious->SetNext(m_lpNext);
    if (m_lpNext != nullptr) m_lpNext->SetPrevious(m_lpPrevious);
    return 0;
}

const char* CMessageServiceBase::SetName(const char* name) {
    CopyName(name);
    return m_name;
}

void CMessageServiceBase::CopyName(const char* name) {
    if (name == nullptr) return;
    size_t length = 0;
    while (length < kNameLength && name[length] != '\0') ++length;
    std::memcpy(m_name, name, length);
    // A 300-character name stops at length 261, and the terminator takes m_name[261], the array's
    // extra last element.
    m_name[length] = '\0';
}

int32_t CMessageServiceBase::HandleMessage(IEsbMessage* message, IMessageService*, int32_t) {
    if (message != nullptr) message->Release();
    return 0;
}

}  // namespace plexa_host
