#include "host/nats/kept_results.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/nats/agent_wire.h"

namespace plexa_nats {

namespace fs = std::filesystem;

bool PrepareResultsFolder(const std::string& folder, std::string* error) {
    std::error_code ec;
    if (folder.empty()) {
        *error = "no folder given";
        return false;
    }
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder)) {
        *error = "cannot make the folder " + folder + (ec ? ": " + ec.message() : "");
        return false;
    }
    return true;
}

std::string KeptResultFile(const std::string& folder, const std::string& runId, const std::string& agent,
                           const char* extension) {
    if (!IsPlainToken(runId) || !IsPlainToken(agent)) return {};
    return (fs::path(folder) / (runId + "." + agent + "." + extension)).string();
}

bool FindKeptSummaries(const std::string& folder, const std::string& runId, std::vector<std::string>* files,
                       std::vector<std::string>* agents, std::string* error) {
    files->clear();
    agents->clear();
    if (!IsPlainToken(runId)) {
        *error = "the run id \"" + runId + "\" is no plain name (letters, digits, '-' and '_')";
        return false;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        *error = "cannot read the folder " + folder + ": " + ec.message();
        return false;
    }
    const std::string head = runId + ".", tail = ".json";
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string agent = name.substr(head.size(), name.size() - head.size() - tail.size());
        if (IsPlainToken(agent)) names.push_back(agent);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& agent : names) {
        files->push_back(KeptResultFile(folder, runId, agent, "json"));
        agents->push_back(agent);
    }
    return true;
}

}  // namespace plexa_nats
