/*
 * Reads the computer name and UTC calendar fields from Windows calls.
 */
#include <windows.h>

#include <ctime>

#include "host/results/run_identity.h"

namespace plexa_host {

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    // On success size holds the length without the ending null.
    if (!GetComputerNameA(name, &size) || size == 0) return "unknown";
    return std::string(name, size);
}

void UtcFields(std::time_t seconds, std::tm* utc) { gmtime_s(utc, &seconds); }

}  // namespace plexa_host
