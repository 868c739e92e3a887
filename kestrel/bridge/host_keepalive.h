// Keeps the host loop running while the script side may still call into it.
//
// The host queue's wake-up handle alone does not hold the host loop open, so a host
// process can end once nothing is left to do. What keeps it open is work that will
// come back to the host thread: a runtime that was created and not yet destroyed (its
// scripts may call host functions at any time, as a worker thread would), and a
// pending getHeapStatistics promise. Host thread only.
#ifndef KESTREL_BRIDGE_HOST_KEEPALIVE_H
#define KESTREL_BRIDGE_HOST_KEEPALIVE_H

#include <cstdint>

namespace hostKeepAlive {

void runtimeCreated(int32_t id);
void runtimeDestroyed(int32_t id);
void retain();
void release();

}  // namespace hostKeepAlive

#endif
