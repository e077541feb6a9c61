#include "host/results/output_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/text/standard_streams.h"

namespace plexa_host {

bool OutputPathUsable(const std::string& path, std::string* problem) {
    namespace fs = std::filesystem;
    if (path.empty()) {
        *problem = "the file name is empty";
        return false;
    }
    if (path == kStandardOutputName) {
        if (DataOutput() != nullptr) return true;
        *problem = "standard output is not kept for it here";
        return false;
    }
    std::error_code failed;
    const fs::path file(path);
    // A link whose target is not there yet counts as there: the probe below must not remove the link.
    const bool existed = fs::exists(fs::symlink_status(file, failed));
    if (existed && fs::is_directory(file, failed)) {
        *problem = "it is a folder";
        return false;
    }
    // A FIFO or a device is not opened to find out: opening a FIFO waits for
    // its reader. The writer meets it at the end, where a stop request cuts
    // that wait short.
    if (existed && !fs::is_regular_file(file, failed)) return true;
    if (!existed) {
        fs::path folder = file.parent_path();
        if (folder.empty()) folder = ".";
        if (!fs::exists(folder, failed)) {
            *problem = "the folder " + folder.string() + " does not exist";
            return false;
        }
        if (!fs::is_directory(folder, failed)) {
            *problem = folder.string() + " is not a folder";
            return false;
        }
    }
    // Opening for appending truncates nothing; a file made only to find out goes again.
    std::FILE* opened = std::fopen(path.c_str(), "ab");
    if (opened == nullptr) {
        *problem = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    std::fclose(opened);
    if (!existed) fs::remove(file, failed);
    return true;
}

bool WriteOutputFile(const std::string& path, const std::string& text, std::string* error) {
    const bool standard = path == kStandardOutputName;
    std::FILE* file = standard ? DataOutput() : std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = standard ? "cannot write to standard output: it was not kept for the result"
                          : "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = (standard ? std::fflush(file) : std::fclose(file)) == 0 && written;
    if (!written)
        *error = "cannot write " + (standard ? std::string("to standard output") : path) + ": " +
                 std::strerror(errno);
    return written;
}

}  // namespace plexa_host
