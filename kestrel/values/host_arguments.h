// The opening every exported function shares, on the host thread: its arguments and the
// record of the environment that called, each argument checked by kind before anything
// reads it. Nothing here coerces a value, so no code of the app runs.
//
// Runtime ids are handed out as whole numbers from 1 up to 2^31 - 1; a fraction, a
// number beyond that range, or one that would only wrap onto an id, names no runtime.
#ifndef KESTREL_VALUES_HOST_ARGUMENTS_H
#define KESTREL_VALUES_HOST_ARGUMENTS_H

#include <napi/native_api.h>

#include <cstddef>
#include <memory>
#include <string>

#include "bridge/callback_guard.h"
#include "bridge/handles.h"

class HostEnv;

class HostArguments {
public:
    // Reads up to kMax arguments (missing ones are null) and the caller's record.
    HostArguments(napi_env env, napi_callback_info info);

    // False when the calling environment has no record (logged): the function then
    // returns undefined and does nothing.
    bool haveCaller() const { return caller != nullptr; }
    size_t count() const { return given; }
    napi_value operator[](size_t i) const { return i < kMax ? values[i] : nullptr; }

    // The id argument i names, or 0 (which names no runtime) after logging
    // "NT:<operation> runtime id is not a number<notNumberTail>" or "NT:<operation>
    // runtime id <n> was never handed out".
    RuntimeId runtimeId(size_t i, const char* operation, const char* notNumberTail = "") const;
    // True when argument i is a string; its text is then in out.
    bool string(size_t i, std::string& out) const;

    static constexpr size_t kMax = 3;
    napi_env env;
    std::shared_ptr<HostEnv> caller;

private:
    size_t given = kMax;
    napi_value values[kMax] = {nullptr, nullptr, nullptr};
};

// The opening of every exported function: reads its arguments and the caller's record,
// and runs body(arguments) with every exception caught and logged under name. Undefined,
// without running body, for an environment that has no record.
template <typename Body>
napi_value hostEntry(const char* name, napi_env env, napi_callback_info info, Body&& body) noexcept {
    return guardCallback(name, static_cast<napi_value>(nullptr), [&]() -> napi_value {
        HostArguments arguments(env, info);
        if (!arguments.haveCaller()) {
            return nullptr;
        }
        return body(arguments);
    });
}

#endif
