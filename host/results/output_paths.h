// The files a run writes at its end or while it runs (--json, --module-log),
// checked before the start, so that a run of many seconds does not end in a
// file that cannot be written.
#pragma once

#include <string>

namespace plexa_host {

// Whether `path` can be written: an existing file that is not a folder and
// can be opened for writing, or a new file in an existing folder where one
// can be made. A new file made to find out is removed again. false with the
// reason in *problem ("the folder /x does not exist", ...).
// "-" is standard output, usable when it was kept for the result
// (KeepStandardOutputForData).
bool OutputPathUsable(const std::string& path, std::string* problem);

// Writes `text` to the file `path` (made anew), or for "-" to the kept
// standard output. false with *error naming the file and the reason.
bool WriteOutputFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace plexa_host
