#pragma once

#include <cstdint>

class CMessageServiceImpl;
class IRecordUnpacker;
class IRecordPacker;

// A management function: its result becomes the result of the request.
using ManagementHandler = int32_t (*)(CMessageServiceImpl* service, IRecordUnpacker* request,
                                      IRecordPacker* answer);

// One registry entry. The name is a constant text that lives as long as the
// service.
struct ManagementFunction {
    ManagementHandler handler;
    const char* name;
};
