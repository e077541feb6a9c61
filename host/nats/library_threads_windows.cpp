#include "host/nats/library_threads.h"

namespace plexa_nats {

// A Windows thread does not take the name of the thread that starts it: the
// library's threads cannot be told apart by name there.
LibraryThreadMark::LibraryThreadMark() { (void)m_renamed; }
LibraryThreadMark::~LibraryThreadMark() = default;

}  // namespace plexa_nats
