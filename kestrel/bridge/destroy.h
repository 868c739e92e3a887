// Destroying a runtime on the script thread: shared by "destroy" and by the end of
// the host environment that created the runtime.
#ifndef KESTREL_BRIDGE_DESTROY_H
#define KESTREL_BRIDGE_DESTROY_H

#include <napi/native_api.h>

#include <vector>

struct Runtime;

// Script thread. Ends every registration and script-function handle of runtime and
// closes it (after its running script-function call, when there is one). The host
// references of its registrations are appended to references; the caller has them
// deleted on the runtime's host thread.
void destroyRuntime(Runtime* runtime, std::vector<napi_ref>& references);

#endif
