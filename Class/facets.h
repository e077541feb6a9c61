#pragma once

#include <cstdint>

#include "interfaces/iioc.h"
#include "interfaces/imanager.h"

class CMessageServiceImpl;

// The IIoC facet of a service: injection of configuration nodes and host
// services. Holds nothing but its service; lives exactly as long as it.
// AddRef and Release count nothing and return 1.
class CMessageServiceIoC final : public IIoC {
public:
    explicit CMessageServiceIoC(CMessageServiceImpl* service);

    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t SetConfigNode(const char* kind, IConfigNode* node, void* extra) override;
    int32_t SetDependency(const char* id, IKnown* service, void* extra) override;

    CMessageServiceImpl* const m_lpService;
};

// The manager facet of a service: management requests and life-cycle events,
// run on the caller's thread. Holds nothing but its service.
class CMessageServiceMgr final : public IManager {
public:
    explicit CMessageServiceMgr(CMessageServiceImpl* service);

    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t HandleManagement(IRecordUnpacker* request, IRecordPacker* answer, void* extra) override;
    int32_t Probe() override;
    // 1 Start, 2 Stop, 3 OnEvent3, 4 OnEvent4 (the numbers cross); results
    // ignored, any other event ignored; always 1.
    int32_t Notify(int32_t event, void* extra1, void* extra2) override;

    CMessageServiceImpl* const m_lpService;
};
