#include <process.h>

#include <cerrno>
#include <cstring>

#include "host/results/run_gnuplot.h"

namespace plexa_host {

bool RunGnuplot(const std::string& scriptPath, std::string* error) {
    // _spawnlp passes each argument as it is: the path is quoted for the child's command line.
    const std::string quoted = "\"" + scriptPath + "\"";
    const intptr_t status = _spawnlp(_P_WAIT, "gnuplot", "gnuplot", quoted.c_str(), nullptr);
    if (status == -1) {
        *error = std::string("cannot run gnuplot: ") + std::strerror(errno);
        return false;
    }
    if (status != 0) {
        *error = "gnuplot failed on " + scriptPath;
        return false;
    }
    return true;
}

}  // namespace plexa_host
