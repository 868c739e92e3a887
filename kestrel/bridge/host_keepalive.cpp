/*
 * Counts the reasons to keep an environment's loop open in holds, and switches the queue's handle
 * only when that count leaves or reaches zero.
 */
#include "bridge/host_keepalive.h"

#include "bridge/host_env.h"

namespace hostKeepAlive {
namespace {

void update(HostEnv& host, unsigned long before) {
    // An ending environment's loop is held open until its queue has closed.
    if (host.ending.load(std::memory_order_relaxed)) {
        return;
    }
    if ((before == 0) != (host.holds == 0)) {
        host.queue.setKeepsLoopAlive(host.holds != 0);
    }
}

}  // namespace

// A repeated id adds no second hold, so one runtimeDestroyed balances it.
void runtimeCreated(HostEnv& host, int32_t id) {
    if (host.liveRuntimes.insert(id).second) {
        retain(host);
    }
}

void runtimeDestroyed(HostEnv& host, int32_t id) {
    if (host.liveRuntimes.erase(id) != 0) {
        release(host);
    }
}

void retain(HostEnv& host) {
    unsigned long before = host.holds++;
    update(host, before);
}

void release(HostEnv& host) {
    // An unmatched release would otherwise wrap the unsigned count to its maximum.
    if (host.holds == 0) {
        return;
    }
    unsigned long before = host.holds--;
    update(host, before);
}

}  // namespace hostKeepAlive
