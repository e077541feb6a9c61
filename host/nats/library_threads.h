// The NATS client library's threads carry a name of their own, so that a
// run's thread census (thread_census.h) tells them from the run's: the
// library starts its threads from the thread that calls into it or from
// threads of its own, and on Linux a new thread takes the name of the
// thread that starts it. Every call that may start one of its threads
// (connecting, the first request) runs under a LibraryThreadMark.
#pragma once

namespace plexa_nats {

inline constexpr char kLibraryThreadName[] = "plexa-nats";

// While it lives, the calling thread bears kLibraryThreadName; its own name
// comes back at the end. Where threads do not pass their names on
// (Windows), it does nothing.
class LibraryThreadMark {
public:
    LibraryThreadMark();
    ~LibraryThreadMark();
    LibraryThreadMark(const LibraryThreadMark&) = delete;
    LibraryThreadMark& operator=(const LibraryThreadMark&) = delete;

private:
    char m_name[16] = {};
    bool m_renamed = false;
};

}  // namespace plexa_nats
