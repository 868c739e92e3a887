/*
 * Passes a change in native bytes to the VM and adds it to held only on success, so releaseAll
 * takes back just what the VM was told.
 */
#include "bridge/external_memory.h"

#include "bridge/log.h"

void ExternalMemory::adjust(JSVM_Env env, int64_t delta) {
    if (delta == 0 || env == nullptr) {
        return;
    }
    int64_t total = 0;
    if (KESTREL_CALL(OH_JSVM_AdjustExternalMemory(env, delta, &total))) {
        held += delta;
    }
}
