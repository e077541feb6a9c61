// The message factory's one platform difference: how a thread's caches are
// ended when the thread ends. message_factory_posix.cpp and
// message_factory_windows.cpp each define EndWithThread; CMake builds the one
// of the platform.
#pragma once

namespace plexa_host {

class FactoryThreadCaches;

// Retires and frees the calling thread's caches (message_factory.cpp).
void EndThreadCaches(FactoryThreadCaches* caches);

// Has EndThreadCaches(caches) run on the calling thread when it ends. Called
// once per thread, the first time it reaches a factory.
void EndWithThread(FactoryThreadCaches* caches);

}  // namespace plexa_host
