/*
 * Turns the raw arguments of a host call into checked C++ values; a reader tests an argument's
 * type before fetching it and reports a mismatch as 0 or false.
 */
#include "values/host_arguments.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "bridge/host_env.h"
#include "common/log.h"
#include "values/napi_conversion.h"

namespace {

// Seventeen significant digits tell any two doubles apart, and the longest such text, 24
// characters, fits the buffer.
std::string numberText(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Passing this makes the cast in runtimeId exact: 1.5 fails the floor test, 2147483648 the upper
// bound, NaN the finiteness test.
bool isRuntimeId(double value) {
    return std::isfinite(value) && value >= 1 && value <= 2147483647.0 && std::floor(value) == value;
}

}  // namespace

HostArguments::HostArguments(napi_env env, napi_callback_info info) : env(env) {
    // given goes in as the capacity, 3, and comes back as the number actually passed, so count()
    // can exceed kMax.
    if (!KESTREL_CALL(napi_get_cb_info(env, info, &given, values, nullptr, nullptr))) {
        given = 0;
    }
    caller = HostEnv::of(env);
}

RuntimeId HostArguments::runtimeId(size_t i, const char* operation, const char* notNumberTail) const {
    napi_value value = (*this)[i];
    napi_valuetype type = napi_undefined;
    double number = 0;
    if (value == nullptr || !KESTREL_CALL(napi_typeof(env, value, &type)) || type != napi_number ||
        !KESTREL_CALL(napi_get_value_double(env, value, &number))) {
        KESTREL_LOG("NT:%{public}s runtime id is not a number%{public}s", operation, notNumberTail);
        return 0;
    }
    if (!isRuntimeId(number)) {
        KESTREL_LOG("NT:%{public}s runtime id %{public}s was never handed out", operation, numberText(number).c_str());
        return 0;
    }
    return static_cast<RuntimeId>(number);
}

bool HostArguments::string(size_t i, std::string& out) const {
    napi_value value = (*this)[i];
    napi_valuetype type = napi_undefined;
    // On a mismatch out keeps its old text.
    if (value == nullptr || !KESTREL_CALL(napi_typeof(env, value, &type)) || type != napi_string) {
        return false;
    }
    out = napiValueToString(env, value);
    return true;
}
