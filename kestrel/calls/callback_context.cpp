#include "calls/callback_context.h"

#include "bridge/async_task.h"
#include "bridge/globals.h"
#include "bridge/log.h"

namespace {

struct NapiRefCell {
    napi_ref reference = nullptr;
};

// Host thread.
void deleteNapiRef(NapiRefCell* cell) {
    KESTREL_CALL(napi_delete_reference(napiEnv, cell->reference));
}

}  // namespace

bool markReleasedDuringCall(NAPICallbackContext* context) {
    int32_t expected = kCallRunning;
    return context->callState.compare_exchange_strong(expected, kCallReleased, std::memory_order_acq_rel);
}

void releaseCallbackContext(NAPICallbackContext* context) {
    if (context == nullptr) {
        return;
    }
    context->invalidated = true;
    releaseNapiRef(context->napiRef);
    markReleasedDuringCall(context);
}

void releaseNapiRef(napi_ref reference) {
    if (reference == nullptr) {
        return;
    }
    SendAsyncTask<NapiRefCell>(ntTaskQueue, new NapiRefCell{reference}, deleteNapiRef);
}
