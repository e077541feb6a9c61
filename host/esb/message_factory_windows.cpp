#include <pthread.h>

#include "host/esb/factory_thread_end.h"

namespace plexa_host {

namespace {

// With MinGW a thread_local that has a destructor is ended from the thread's
// exit path in a way that crashes or hangs; a pthread key's destructor is
// run safely there.
pthread_key_t CacheKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k,
                           [](void* caches) { EndThreadCaches(static_cast<FactoryThreadCaches*>(caches)); });
        return k;
    }();
    return key;
}

}  // namespace

void EndWithThread(FactoryThreadCaches* caches) { pthread_setspecific(CacheKey(), caches); }

}  // namespace plexa_host
