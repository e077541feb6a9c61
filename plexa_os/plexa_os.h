#pragma once

#include "plexa_os/clock.h"
#include "plexa_os/event.h"
#include "plexa_os/thread.h"
#include "plexa_os/thread_mutex.h"
#include "plexa_os/thread_wait.h"
