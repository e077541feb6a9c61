/*
 * Hands a worker thread to its service's ThreadFunc; m_lpService must be set before Run.
 */
#include "Class/service_thread.h"

#include "Class/service_impl.h"

CMessageServiceThread::CMessageServiceThread() : m_lpService(nullptr), m_nIndex(0) {}

CMessageServiceThread::~CMessageServiceThread() = default;

int32_t CMessageServiceThread::Run() { return m_lpService->ThreadFunc(m_nIndex); }
