/*
 * Ends a host function's registration from the script thread: later calls are barred, a running
 * one is flagged, and the reference's deletion is queued for the host thread.
 */
#include "calls/callback_context.h"

#include "bridge/async_task.h"
#include "bridge/host_env.h"
#include "bridge/log.h"

namespace {

struct NapiRefCell {
    // A share, because deleteNapiRef still dereferences the environment when the queued task runs.
    std::shared_ptr<HostEnv> host;
    napi_ref reference = nullptr;
};

// Host thread.
void deleteNapiRef(NapiRefCell* cell) {
    deleteRegistrationRef(*cell->host, cell->reference);
}

}  // namespace

bool markReleasedDuringCall(NAPICallbackContext* context) {
    int32_t expected = kCallRunning;
    // Swaps only from 1: an idle registration stays 0, and invalidated alone refuses its later
    // calls.
    return context->callState.compare_exchange_strong(expected, kCallReleased, std::memory_order_acq_rel);
}

void releaseCallbackContext(NAPICallbackContext* context) {
    if (context == nullptr) {
        return;
    }
    context->invalidated = true;
    releaseNapiRef(context->host, context->napiRef);
    markReleasedDuringCall(context);
}

void releaseNapiRef(const std::shared_ptr<HostEnv>& host, napi_ref reference) {
    if (host == nullptr || reference == nullptr) {
        return;
    }
    SendAsyncTask<NapiRefCell>(&host->queue, new NapiRefCell{host, reference}, deleteNapiRef);
}
