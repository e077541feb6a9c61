#include "host/run/run_figures.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/answer/answer_service.h"

namespace plexa_host {

AnswerFigures ReadAnswerFigures(const CAnswerService& answer) {
    AnswerFigures figures;
    auto add = [&figures](const AnswerCounts& counts) {
        figures.answered += counts.answers;
        figures.refusedPuts += counts.refusedByClient;
    };
    for (int32_t i = 0; i < CAnswerService::kMaxSenderIndex; ++i) add(answer.Counts(i));
    add(answer.OtherCounts());
    figures.refusedPuts += answer.RegistrationsRefusedByClient();
    figures.refusedForwards = answer.RefusedByService();
    figures.registrations = answer.Registrations();
    return figures;
}

CLatencyHistogram HistogramDifference(const CLatencyHistogram& now, const CLatencyHistogram& before) {
    CLatencyHistogram delta;
    for (int b = 0; b < LatencyBuckets::kCount; ++b) {
        uint64_t a = now.BucketAt(b), p = before.BucketAt(b);
        // Recorded at the bucket's highest value, so the percentiles read as the full histogram's do.
        uint64_t value = b == LatencyBuckets::kCount - 1 ? LatencyBuckets::Low(b) : LatencyBuckets::High(b);
        if (a > p) delta.RecordMany(value, a - p);
    }
    return delta;
}

namespace {

// Thread ids of this process, sorted; false where they cannot be listed.
bool ListThreads(std::vector<long>* ids) {
#if defined(_WIN32)
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    ids->clear();
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ids->push_back(static_cast<long>(entry.th32ThreadID));
    CloseHandle(snapshot);
#else
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    ids->clear();
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ids->push_back(std::strtol(entry->d_name, nullptr, 10));
    closedir(tasks);
#endif
    std::sort(ids->begin(), ids->end());
    return true;
}

}  // namespace

void ThreadCensus::TakeBaseline() {
    std::thread([] {}).join();
    m_known = ListThreads(&m_baseline);
}

int ThreadCensus::NewThreads() const {
    std::vector<long> now;
    if (!m_known || !ListThreads(&now)) return -1;
    int fresh = 0;
    for (long id : now)
        if (!std::binary_search(m_baseline.begin(), m_baseline.end(), id)) ++fresh;
    return fresh;
}

}  // namespace plexa_host
