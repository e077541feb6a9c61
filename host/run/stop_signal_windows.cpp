#include <windows.h>

#include <atomic>

#include "host/run/stop_signal.h"

namespace plexa_host {

namespace {

// Auto-reset: each control event wakes WaitFor once, as a taken signal does.
HANDLE g_stopEvent = nullptr;
std::atomic<const char*> g_pendingName{""};
// The handler thread of the last Ctrl-C or Ctrl-Break, for WaitFor to see it end.
std::atomic<HANDLE> g_handlerThread{nullptr};
std::atomic<int> g_heldThreads{0};
const char* g_lastName = "";

const char* EventName(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            return "CTRL_C_EVENT";
        case CTRL_BREAK_EVENT:
            return "CTRL_BREAK_EVENT";
        case CTRL_CLOSE_EVENT:
            return "CTRL_CLOSE_EVENT";
        case CTRL_LOGOFF_EVENT:
            return "CTRL_LOGOFF_EVENT";
        case CTRL_SHUTDOWN_EVENT:
            return "CTRL_SHUTDOWN_EVENT";
        default:
            return nullptr;
    }
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    const char* name = EventName(type);
    if (!name) return FALSE;
    const bool processEnds =
        type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    g_pendingName.store(name);
    if (!processEnds) {
        HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        if (HANDLE earlier = g_handlerThread.exchange(self)) CloseHandle(earlier);
    } else {
        g_heldThreads.fetch_add(1);
    }
    SetEvent(g_stopEvent);
    // Returning from a close, logoff or shutdown ends the process at once:
    // wait here until the main thread has stopped the test and exits.
    if (processEnds) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void StopSignal::Install() {
    if (g_stopEvent) return;
    g_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopSignal::WaitFor(int ms) {
    if (!g_stopEvent) {
        Sleep(static_cast<DWORD>(ms));
        return false;
    }
    if (WaitForSingleObject(g_stopEvent, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return false;
    g_lastName = g_pendingName.load();
    // The handler's thread returns right after it set the event; once it has
    // ended, the thread census at the end of the run no longer sees it.
    if (HANDLE handler = g_handlerThread.exchange(nullptr)) {
        WaitForSingleObject(handler, 2000);
        CloseHandle(handler);
    }
    return true;
}

void StopSignal::RestoreDefault() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

const char* StopSignal::LastName() { return g_lastName[0] != '\0' ? g_lastName : g_pendingName.load(); }

void StopSignal::InterruptCalls(bool) {}

void StopSignal::BlockForNewThreads() {}

void StopSignal::UnblockHere() {}

bool StopSignal::Requested() { return g_pendingName.load()[0] != '\0'; }

int StopSignal::HeldThreads() { return g_heldThreads.load(); }

}  // namespace plexa_host
