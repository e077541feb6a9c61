/*
 * Reads the host name and UTC calendar fields from POSIX calls.
 */
#include <unistd.h>

#include <ctime>

#include "host/results/run_identity.h"

namespace plexa_host {

std::string HostName() {
    char name[256] = {};
    // The byte held back stays zero, so a cut name still ends.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

void UtcFields(std::time_t seconds, std::tm* utc) { gmtime_r(&seconds, utc); }

}  // namespace plexa_host
