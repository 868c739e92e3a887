// The end of a host environment (a worker that exits or is terminated, or the UI
// thread's environment at the end of the process).
//
// Its runtimes are let go at once, as destroy lets them go: their scripts' calls into
// the app throw, and the work queued for them that has not started is dropped. The
// host references the bridge held are deleted and its queue's handle is closed, all on
// the environment's own thread and before its loop closes (the clean-up hook is
// asynchronous, so the host keeps running the environment's loop until the handle has
// closed). Nothing here waits for the script thread, which may be held by a script that
// never returns: it tears the runtimes down when it gets to them, without touching the
// environment. The other environments and their runtimes carry on.
#ifndef KESTREL_BRIDGE_HOST_ENV_END_H
#define KESTREL_BRIDGE_HOST_ENV_END_H

#include <napi/native_api.h>

// Host thread: the environment's asynchronous clean-up hook. arg is a heap
// std::shared_ptr<HostEnv>, which the hook takes over.
void endHostEnv(napi_async_cleanup_hook_handle handle, void* arg);

#endif
