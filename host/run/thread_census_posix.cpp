/*
 * Reads the thread ids from the entry names of /proc/self/task, one per thread.
 */
#include <dirent.h>

#include <cstdlib>

#include "host/run/thread_census.h"

namespace plexa_host {

bool ListThreadIds(std::vector<long>* ids) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    ids->clear();
    // The dot entries "." and ".." are not ids.
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ids->push_back(std::strtol(entry->d_name, nullptr, 10));
    closedir(tasks);
    return true;
}

}  // namespace plexa_host
