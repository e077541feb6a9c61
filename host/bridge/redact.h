#pragma once

#include <string>

namespace plexa_bridge {

// Returns `text` with the user information of every URL in it
// ("scheme://user:password@host" or "scheme://token@host") replaced by
// "***", so that a server list, an error text or a summary can be shown
// without the credentials. Text without such URLs comes back unchanged.
std::string RedactCredentials(const std::string& text);

}  // namespace plexa_bridge
