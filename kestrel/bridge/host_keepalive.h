// Keeps a host environment's loop running while the script side may still call into it.
//
// The host queue's wake-up handle alone does not hold the host loop open, so a host
// environment can end once nothing is left to do. What keeps it open is work that will
// come back to its thread: a runtime it created and has not yet destroyed (its scripts
// may call host functions at any time, as a worker thread would), and a pending
// getHeapStatistics promise. Each environment counts its own. Host thread only.
#ifndef KESTREL_BRIDGE_HOST_KEEPALIVE_H
#define KESTREL_BRIDGE_HOST_KEEPALIVE_H

#include <cstdint>

struct HostEnv;

namespace hostKeepAlive {

void runtimeCreated(HostEnv& host, int32_t id);
void runtimeDestroyed(HostEnv& host, int32_t id);
void retain(HostEnv& host);
void release(HostEnv& host);

}  // namespace hostKeepAlive

#endif
