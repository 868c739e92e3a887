// No C++ exception may cross into an engine or into libuv: a Node-API callback, a
// JSVM-API callback or a queued task that throws (out of memory, a thread that cannot
// start) is logged and ends there.
#ifndef KESTREL_BRIDGE_CALLBACK_GUARD_H
#define KESTREL_BRIDGE_CALLBACK_GUARD_H

#include <exception>
#include <utility>

#include "common/log.h"

// Runs body and returns its result; on an exception, logs it under name and returns
// fallback.
template <typename Result, typename Body>
Result guardCallback(const char* name, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        KESTREL_LOG("%{public}s failed: %{public}s", name, e.what());
    } catch (...) {
        KESTREL_LOG("%{public}s failed: unknown exception", name);
    }
    return fallback;
}

#endif
