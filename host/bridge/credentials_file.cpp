/*
 * Reads a user and a password from a file's first line, leaving both outputs untouched on failure.
 */
#include "host/bridge/credentials_file.h"

#include <fstream>

namespace plexa_bridge {

bool ReadCredentialsFile(const std::string& path, std::string* user, std::string* password,
                         std::string* error) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *error = "cannot read the credentials file " + path;
        return false;
    }
    // getline removes only the newline, so a CRLF ending would otherwise join the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Split at the first colon, so the password may hold more.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        *error = "the credentials file " + path + " must begin with a line user:password";
        return false;
    }
    *user = line.substr(0, colon);
    *password = line.substr(colon + 1);
    return true;
}

}  // namespace plexa_bridge
