#include "bridge/host_keepalive.h"

#include <set>

#include "bridge/globals.h"
#include "bridge/task_queue.h"

namespace hostKeepAlive {
namespace {

std::set<int32_t> liveRuntimes;
unsigned long holds = 0;

void update(unsigned long before) {
    if (ntTaskQueue != nullptr && (before == 0) != (holds == 0)) {
        ntTaskQueue->setKeepsLoopAlive(holds != 0);
    }
}

}  // namespace

void runtimeCreated(int32_t id) {
    if (liveRuntimes.insert(id).second) {
        retain();
    }
}

void runtimeDestroyed(int32_t id) {
    if (liveRuntimes.erase(id) != 0) {
        release();
    }
}

void retain() {
    unsigned long before = holds++;
    update(before);
}

void release() {
    if (holds == 0) {
        return;
    }
    unsigned long before = holds--;
    update(before);
}

}  // namespace hostKeepAlive
