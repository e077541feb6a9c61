#include "host/esb/factory_thread_end.h"

namespace plexa_host {

namespace {

// The thread's end runs the destructor of its thread_local objects.
struct ThreadEnd {
    FactoryThreadCaches* caches = nullptr;
    ~ThreadEnd() {
        if (caches != nullptr) EndThreadCaches(caches);
    }
};
thread_local ThreadEnd t_end;

}  // namespace

void EndWithThread(FactoryThreadCaches* caches) { t_end.caches = caches; }

}  // namespace plexa_host
