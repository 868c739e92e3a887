// A set of host references that one environment holds for the bridge until whoever uses
// them lets them go, or at the latest until the environment ends: each is deleted once,
// by whichever comes first. Host thread only.
#ifndef KESTREL_BRIDGE_HOST_REF_SET_H
#define KESTREL_BRIDGE_HOST_REF_SET_H

#include <napi/native_api.h>

#include <set>

class HostRefSet {
public:
    void add(napi_ref reference) { references.insert(reference); }
    // Takes reference out of the set: the caller deletes it. False when it is not in the
    // set (deleted already).
    bool take(napi_ref reference) { return references.erase(reference) != 0; }
    // Deletes reference unless that was done already.
    void deleteOnce(napi_env env, napi_ref reference);
    // The environment's end: deletes every reference left.
    void deleteAll(napi_env env);

private:
    std::set<napi_ref> references;
};

#endif
