#include "host/text/input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plexa_host {

bool ReadInputFile(const std::string& path, std::string* text, std::string* error, size_t most,
                   const std::function<bool()>& stopped) {
    text->clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    char chunk[65536];
    size_t got = 0;
    bool tooLarge = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (stopped && stopped()) {
            std::fclose(file);
            text->clear();
            *error = "reading ended by a stop request";
            return false;
        }
        if (text->size() + got > most) {
            tooLarge = true;
            break;
        }
        text->append(chunk, got);
    }
    const bool failed = !tooLarge && std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (tooLarge) {
        text->clear();
        *error = "larger than the limit of " + std::to_string(most >> 20) + " MiB for an input file";
        return false;
    }
    if (failed) {
        *error = std::string("cannot read: ") + std::strerror(readErrno);
        return false;
    }
    return true;
}

}  // namespace plexa_host
