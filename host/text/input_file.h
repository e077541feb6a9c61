// Reading a whole input file (a chain file, a summary to merge) with a bound
// on its size, so that an endless or huge input (/dev/zero, a log given by
// mistake) is refused instead of growing until memory runs out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace plexa_host {

// The most bytes an input file may have: 16 MiB, far above any chain file
// or summary.
inline constexpr size_t kMostInputBytes = size_t{16} << 20;

// The file's bytes in *text; false with "cannot open: ...", "cannot read:
// ..." or the size refusal in *error (without the path). A read cut short by
// a signal fails with the system's "Interrupted system call"; one that
// `stopped` (asked between chunks, when given) says to end fails with
// "reading ended by a stop request".
bool ReadInputFile(const std::string& path, std::string* text, std::string* error,
                   size_t most = kMostInputBytes, const std::function<bool()>& stopped = {});

}  // namespace plexa_host
