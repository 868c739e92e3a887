/*
 * Deletes references only after removing them from the set, so a later deleteOnce for the same one
 * does nothing.
 */
#include "bridge/host_ref_set.h"

#include "common/log.h"

void HostRefSet::deleteOnce(napi_env env, napi_ref reference) {
    if (take(reference)) {
        KESTREL_CALL(napi_delete_reference(env, reference));
    }
}

void HostRefSet::deleteAll(napi_env env) {
    std::set<napi_ref> left;
    left.swap(references);
    for (napi_ref reference : left) {
        KESTREL_CALL(napi_delete_reference(env, reference));
    }
}
