#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "host/run/thread_census.h"

namespace plexa_host {

// Threads are listed without their names: Windows does not pass a thread's
// name on to the threads it starts, so no library's threads share one.
bool ListThreads(std::vector<ListedThread>* threads) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    threads->clear();
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) threads->push_back({static_cast<long>(entry.th32ThreadID), {}});
    CloseHandle(snapshot);
    return true;
}

}  // namespace plexa_host
