#pragma once

#include <cstdint>

class CMessageServiceImpl;
class IRecordUnpacker;
class IRecordPacker;

// The base service's built-in management functions, numbers 0 and 1. Both
// write rows into the answer (never Begin, Finish or Release it) and return 0.

// "mf_GetFuncList": one row (function_id, function_name) per registered
// function, in ascending number.
int32_t ManagementGetFuncList(CMessageServiceImpl* service, IRecordUnpacker* request, IRecordPacker* answer);
// "GetMsgsInQ": one row (MsgInQ, MaxMsgInQ, DealedMsgs) per queue, queue 0
// first; no row without a queue list.
int32_t ManagementGetMsgsInQ(CMessageServiceImpl* service, IRecordUnpacker* request, IRecordPacker* answer);
