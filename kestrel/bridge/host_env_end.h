// The end of a host environment (a worker that exits or is terminated, or the UI
// thread's environment at the end of the process).
//
// Its runtimes are destroyed as destroy would destroy them, the host references they
// held are deleted, and its queue's handle is closed, all on the environment's own
// thread and before its loop closes: the clean-up hook is asynchronous, so the host
// keeps running the environment's loop until the handle has closed. Host work that
// the script thread hands over meanwhile is not started any more (see
// HostEnv::ending); the other environments and their runtimes carry on.
#ifndef KESTREL_BRIDGE_HOST_ENV_END_H
#define KESTREL_BRIDGE_HOST_ENV_END_H

#include <napi/native_api.h>

// Host thread: the environment's asynchronous clean-up hook. arg is a heap
// std::shared_ptr<HostEnv>, which the hook takes over.
void endHostEnv(napi_async_cleanup_hook_handle handle, void* arg);

#endif
