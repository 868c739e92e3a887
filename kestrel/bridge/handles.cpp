/*
 * Ends host function registrations from the script thread: the record is marked in place, while
 * its host reference travels to the host thread as a queued request and is deleted there.
 */
#include "bridge/handles.h"

#include "bridge/cross_thread.h"
#include "bridge/host_env.h"
#include "common/log.h"

namespace {

struct ReleaseReferenceRequest {
    std::shared_ptr<HostEnv> host;
    napi_ref reference = nullptr;
};

// Host thread.
void deleteNapiRef(ReleaseReferenceRequest* cell) {
    cell->host->deleteRegistrationRef(cell->reference);
}

}  // namespace

bool markReleasedDuringCall(HostFunctionRegistration* registration) {
    HostCallState expected = HostCallState::Running;
    // Only Running changes; an Idle or already Released registration stays as it is and the answer
    // is false.
    return registration->hostCall.compare_exchange_strong(expected, HostCallState::Released, std::memory_order_acq_rel);
}

void releaseRegistration(HostFunctionRegistration* registration) {
    if (registration == nullptr) {
        return;
    }
    registration->invalidated = true;
    releaseNapiRef(registration->host, registration->napiRef);
    markReleasedDuringCall(registration);
}

void releaseNapiRef(const std::shared_ptr<HostEnv>& host, napi_ref reference) {
    if (host == nullptr || reference == nullptr) {
        return;
    }
    // The request holds its own share of host, so the record is still there when the task runs.
    SendAsyncTask(&host->queue, std::unique_ptr<ReleaseReferenceRequest>(new ReleaseReferenceRequest{host, reference}),
                  deleteNapiRef);
}
