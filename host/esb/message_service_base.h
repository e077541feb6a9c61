// The slots that every message service of the host side fills alike: the
// chain links, the name and the slots a stand-in has no use for. A service
// derives from it and writes only what differs: Deliver always, and whatever
// else it does (Stop, a Release that ends it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/imessage_service.h"

namespace plexa_host {

class CMessageServiceBase : public IMessageService {
public:
    // IKnown: answers the message-service identifier and nothing else.
    // Nothing counts references: the owner ends the service, and Release
    // leaves it be (a service that ends itself there overrides it).
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }

    // IMessageService. The links are stored as given; Unlink joins the two
    // neighbours to each other and keeps the service's own links, as every
    // service of a chain does.
    int32_t SetPrevious(IMessageService* service) override;
    int32_t SetNext(IMessageService* service) override;
    int32_t Unlink() override;
    // The name, at most 261 characters; a longer one is cut, a null one
    // changes nothing.
    const char* GetName() override { return m_name; }
    const char* SetName(const char* name) override;
    int32_t GetStatus() override { return 0; }
    int32_t StatusHookA() override { return 0; }
    int32_t StatusHookB() override { return 0; }
    int32_t SetOtherDependency(const char*, IKnown*, void*) override { return 0; }
    int32_t Initialise() override { return 0; }
    int32_t Start() override { return 0; }
    int32_t Stop() override { return 0; }
    void OnEvent4() override {}
    void OnEvent3() override {}
    // No management function is registered.
    int32_t HandleManagement(IRecordUnpacker*, IRecordPacker*, void*) override { return -1; }
    // No worker hands messages to a handler here; one handed in anyway is
    // the handler's, so it ends here.
    int32_t HandleMessage(IEsbMessage* message, IMessageService* sender, int32_t queueIndex) override;
    // Nothing lies beyond these services in this process: the message stays
    // with the caller, as after a refused Deliver.
    int32_t Forward(IEsbMessage*, IMessageService*) override { return 1; }

protected:
    explicit CMessageServiceBase(const char* name);
    // Not through the base: a service is ended as what it is.
    ~CMessageServiceBase() = default;

    // Set by the host before messages flow; read without a lock.
    IMessageService* Previous() const { return m_lpPrevious; }
    IMessageService* Next() const { return m_lpNext; }

private:
    static constexpr size_t kNameLength = 261;
    void CopyName(const char* name);

    IMessageService* m_lpPrevious = nullptr;
    IMessageService* m_lpNext = nullptr;
    char m_name[kNameLength + 1] = {};
};

}  // namespace plexa_host
