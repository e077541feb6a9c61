#include <pthread.h>

#include "host/nats/library_threads.h"

namespace plexa_nats {

LibraryThreadMark::LibraryThreadMark() {
    if (pthread_getname_np(pthread_self(), m_name, sizeof m_name) != 0) return;
    m_renamed = pthread_setname_np(pthread_self(), kLibraryThreadName) == 0;
}

LibraryThreadMark::~LibraryThreadMark() {
    if (m_renamed) pthread_setname_np(pthread_self(), m_name);
}

}  // namespace plexa_nats
