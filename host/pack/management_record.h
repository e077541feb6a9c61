// The management request and answer as the host sends and prints them.
//
//   plexa_host::RecordUnpacker request;
//   plexa_host::MakeManagementRequest(0, &request);   // function_id 0
//   plexa_host::RecordPacker answer;                   // host-owned
//   int32_t result = manager->HandleManagement(&request, &answer, nullptr);
//   std::string table;
//   plexa_host::RenderAnswerTable(answer.Data(), answer.Size(), &table, &error);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plexa_host {

class RecordUnpacker;

// The bytes of a request record: one field "function_id" (type 'I') and one
// row holding `function_id`.
std::vector<uint8_t> PackManagementRequest(int32_t function_id);

// Loads the request for `function_id` into `request`, whose IntByName
// ("function_id") then answers it. Returns Load's result (0).
int32_t MakeManagementRequest(int32_t function_id, RecordUnpacker* request);

// The record as a text table: a line of the declared field names, a line of
// dashes, then one line per row; columns are as wide as their widest cell
// and parted by two spaces, trailing spaces dropped. A missing value is an
// empty cell; control characters in texts show as '?', so an answer cannot
// move the terminal's cursor.
std::string RenderTable(const RecordUnpacker& record);

// The same from packed bytes; false with the reason when they are malformed.
bool RenderAnswerTable(const void* data, size_t size, std::string* table, std::string* error);

}  // namespace plexa_host
