#include "client/norv_client.h"

#include "client/any_send_thread.h"
#include "client/esb_msg_test_thread.h"
#include "client/send_thread.h"

CNorvClient::CNorvClient()
    : m_roundStartTick{},
      m_lpAnySendThreads{},
      m_packetCount{},
      m_lpSendThreads{},
      m_waitFlag{},
      m_receivedCount{},
      m_inFlightCount{},
      m_nSendNum(0),
      m_nTransferNum(0),
      m_nWaitNum(0),
      m_nSendThreadNum(0),
      m_nSendFlag(0),
      m_nPackSize(0),
      m_nFunctionId(0),
      m_lpParamNames{},
      m_paramTypes{},
      m_lpParamValues{},
      m_nParamCount(0),
      m_nSynPrintCount(1000),
      m_nRegWaitTime(1000),
      m_lpEsbTestThreads{},
      m_nSleepTime(0),
      m_nClientStop(0),
      m_roundTarget{},
      m_bRegistrationAnswered(false),
      m_nStartedThreads(0),
      m_lpConsole(stdout),
      m_lpDiagnostics(stderr) {}

CNorvClient::~CNorvClient() {}

int32_t CNorvClient::Initialise() { return CMessageServiceImpl::Initialise(); }
int32_t CNorvClient::Start() { return CMessageServiceImpl::Start(); }
int32_t CNorvClient::Stop() { return CMessageServiceImpl::Stop(); }
int32_t CNorvClient::HandleMessage(IEsbMessage*, IMessageService*, int32_t) { return 0; }
int32_t CNorvClient::AsyncSendFunc(int32_t) { return 0; }
int32_t CNorvClient::SyncSendFunc(int32_t) { return 0; }
int32_t CNorvClient::EsbMsgTestFunc(int32_t) { return 0; }
int32_t CNorvClient::PackBody(IRecordPacker*) { return 0; }
void CNorvClient::SetConsole(FILE* console, FILE* diagnostics) {
    m_lpConsole = console;
    m_lpDiagnostics = diagnostics;
}
bool CNorvClient::SleepUnlessStopped(int32_t) { return !Stopped(); }
