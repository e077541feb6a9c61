/*
 * Answers management requests by looking up a number in the service's function registry and
 * calling the handler stored there. RegisterFunction fills the registry from the constructor and
 * HandleManagement reads it. The two built-in handlers share one pattern: declare the columns
 * first, then put the values row by row in the same column order.
 */
#include "Class/management.h"

#include "Class/management_functions.h"
#include "Class/service_impl.h"
#include "interfaces/iesb_queue.h"
#include "interfaces/irecord.h"

namespace {
// Every declared field is text-typed with these limits, integers included:
// the host's answer readers expect exactly this declaration.
constexpr char kFieldType = 'S';
constexpr int32_t kFieldWidth = 255;
constexpr int32_t kFieldScale = 4;
}  // namespace

int32_t CMessageServiceImpl::RegisterFunction(ManagementHandler handler, const char* name) {
    // The counter is read before it grows, so the first two registrations get the numbers 0 and 1.
    m_functions[m_nNextFuncNo] = ManagementFunction{handler, name};
    ++m_nNextFuncNo;
    return 0;
}

int32_t CMessageServiceImpl::HandleManagement(IRecordUnpacker* request, IRecordPacker* answer, void*) {
    // A negative id wraps to a large unsigned number, -1 to 4294967295, and so ends in the -1
    // result unless that number is registered.
    const uint32_t number = static_cast<uint32_t>(request->IntByName("function_id"));
    const auto entry = m_functions.find(number);
    if (entry == m_functions.end() || entry->second.handler == nullptr) return -1;
    return entry->second.handler(this, request, answer);
}

int32_t ManagementGetFuncList(CMessageServiceImpl* service, IRecordUnpacker*, IRecordPacker* answer) {
    answer->DeclareField("function_id", kFieldType, kFieldWidth, kFieldScale);
    answer->DeclareField("function_name", kFieldType, kFieldWidth, kFieldScale);
    for (const auto& [number, function] : service->m_functions) {
        answer->PutInt(static_cast<int32_t>(number));
        answer->PutText(function.name);
    }
    return 0;
}

int32_t ManagementGetMsgsInQ(CMessageServiceImpl* service, IRecordUnpacker*, IRecordPacker* answer) {
    answer->DeclareField("MsgInQ", kFieldType, kFieldWidth, kFieldScale);
    answer->DeclareField("MaxMsgInQ", kFieldType, kFieldWidth, kFieldScale);
    answer->DeclareField("DealedMsgs", kFieldType, kFieldWidth, kFieldScale);
    // The columns are already declared, so without queues the answer has its header but no rows.
    if (service->m_lpQueues == nullptr) return 0;
    for (int32_t i = 0; i < service->m_nThreadNum; ++i) {
        IESBQ* queue = service->m_lpQueues[i];
        const int32_t count = queue->Count();
        const int32_t peak = queue->PeakCount();
        const int32_t done = queue->DoneCount();
        answer->PutInt(count);
        answer->PutInt(peak);
        answer->PutInt(done);
    }
    return 0;
}
