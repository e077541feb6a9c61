// Credentials kept off the command line and out of the URL: a file of the
// user's whose first line is "user:password".
#pragma once

#include <string>

namespace plexa_bridge {

// Reads the first line of `path`; false with *error (naming the file, never
// its content).
bool ReadCredentialsFile(const std::string& path, std::string* user, std::string* password,
                         std::string* error);

}  // namespace plexa_bridge
