/*
 * Sends one management function to a manager and turns its packed answer into printable text.
 */
#include "host/pack/management_request.h"

#include "host/pack/management_record.h"
#include "host/pack/record_packer.h"
#include "host/pack/record_unpacker.h"
#include "interfaces/imanager.h"

namespace plexa_host {

ManagementAnswer SendManagement(IManager* manager, int32_t function) {
    ManagementAnswer answer;
    RecordUnpacker request;
    MakeManagementRequest(function, &request);
    RecordPacker record;  // host-owned: the function only declares and puts
    answer.result = manager->HandleManagement(&request, &record, nullptr);
    if (answer.result == -1) return answer;
    std::string error;
    // A malformed record leaves `result` as the function gave it; only the text in `table` tells
    // of the failure.
    if (!RenderAnswerTable(record.Data(), static_cast<size_t>(record.Size()), &answer.table, &error))
        answer.table = "(the answer record is malformed: " + error + ")\n";
    // An empty table stays empty rather than becoming a blank line.
    if (!answer.table.empty() && answer.table.back() != '\n') answer.table += '\n';
    return answer;
}

}  // namespace plexa_host
