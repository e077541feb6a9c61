#include <dirent.h>

#include <cstdlib>
#include <fstream>

#include "host/run/thread_census.h"

namespace plexa_host {

bool ListThreads(std::vector<ListedThread>* threads) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    threads->clear();
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        ListedThread t;
        t.id = std::strtol(entry->d_name, nullptr, 10);
        // A thread that ended meanwhile has no name left to read: it keeps an empty one.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::getline(comm, t.name);
        threads->push_back(std::move(t));
    }
    closedir(tasks);
    return true;
}

}  // namespace plexa_host
