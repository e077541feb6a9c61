/*
 * Starts gnuplot by path lookup with the script as its one argument, waits for the child and
 * reduces its end to true, or false with a reason.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "host/results/run_gnuplot.h"

extern char** environ;

namespace plexa_host {

bool RunGnuplot(const std::string& scriptPath, std::string* error) {
    std::string program = "gnuplot";
    char* argv[] = {program.data(), const_cast<char*>(scriptPath.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message is made from started and not
    // from errno.
    const int started = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv, environ);
    if (started != 0) {
        *error = std::string("cannot run gnuplot: ") + std::strerror(started) + " (package gnuplot-nox)";
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = std::string("gnuplot: ") + std::strerror(errno);
            return false;
        }
    }
    // The exit code has a meaning just for a normal exit; a child ended by a signal fails the
    // first test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "gnuplot failed on " + scriptPath;
        return false;
    }
    return true;
}

}  // namespace plexa_host
