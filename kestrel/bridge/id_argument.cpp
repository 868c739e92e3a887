/*
 * Checks an argument's type before reading it; a rejected runtime id is logged and becomes 0,
 * while a non-string just gives false.
 */
#include "bridge/id_argument.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "bridge/log.h"
#include "bridge/runtime.h"
#include "values/napi_conversion.h"

namespace {

std::string numberText(double value) {
    // Seventeen significant digits keep a rejected 1.0000000000000002 from being logged as 1.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool isRuntimeId(double value) {
    // 1.5 fails the floor test, and 4294967297, which would wrap to 1 in 32 bits, fails the upper
    // bound.
    return std::isfinite(value) && value >= 1 && value <= 2147483647.0 && std::floor(value) == value;
}

}  // namespace

unsigned long runtimeIdArgument(napi_env env, napi_value value, const char* operation) {
    napi_valuetype type = napi_undefined;
    double number = 0;
    if (value == nullptr || !KESTREL_CALL(napi_typeof(env, value, &type)) || type != napi_number ||
        !KESTREL_CALL(napi_get_value_double(env, value, &number))) {
        KESTREL_LOG("NT:%{public}s runtime id is not a number", operation);
        return 0;
    }
    if (!isRuntimeId(number)) {
        KESTREL_LOG("NT:%{public}s runtime id %{public}s was never handed out", operation, numberText(number).c_str());
        return 0;
    }
    // Casting a double outside the target's range is undefined, so the check must come first.
    return static_cast<unsigned long>(number);
}

bool stringArgument(napi_env env, napi_value value, std::string& out) {
    napi_valuetype type = napi_undefined;
    if (value == nullptr || !KESTREL_CALL(napi_typeof(env, value, &type)) || type != napi_string) {
        // out keeps its earlier content here.
        return false;
    }
    out = napiValueToString(env, value);
    return true;
}
