/*
 * Takes a pending exception out of a Node-API environment and turns the thrown value into a short
 * text. The exception is cleared before it is described, because reading a message makes further
 * engine calls that would fail while one is pending. Reading the message can itself throw; that
 * second exception is dropped undescribed, so describing never recurses.
 */
#include "values/napi_exception.h"

#include "common/log.h"
#include "values/napi_conversion.h"

namespace {

// Enough of a message for a log line.
constexpr size_t kMaxDescription = 200;

void clearPending(napi_env env) {
    bool pending = false;
    if (KESTREL_CALL(napi_is_exception_pending(env, &pending)) && pending) {
        napi_value dropped = nullptr;
        KESTREL_CALL(napi_get_and_clear_last_exception(env, &dropped));
    }
}

// The limit counts bytes, not characters: a 250-byte text becomes its first 200 bytes plus "...",
// 203 in all, while one of exactly 200 is kept whole.
std::string shortened(std::string text) {
    if (text.size() > kMaxDescription) {
        text.resize(kMaxDescription);
        text += "...";
    }
    return text;
}

}  // namespace

std::string describeHostException(napi_env env, napi_value exception) {
    napi_valuetype type = napi_undefined;
    if (exception == nullptr || !KESTREL_CALL(napi_typeof(env, exception, &type))) {
        return "an unknown value";
    }
    switch (type) {
        case napi_string:
            return shortened(napiValueToString(env, exception));
        case napi_object: {
            napi_value message = nullptr;
            napi_valuetype messageType = napi_undefined;
            if (KESTREL_CALL(napi_get_named_property(env, exception, "message", &message)) &&
                KESTREL_CALL(napi_typeof(env, message, &messageType)) && messageType == napi_string) {
                return shortened(napiValueToString(env, message));
            }
            // Reached when the message getter threw, but also when the message is merely not a
            // string; in that case nothing is pending and this does nothing.
            clearPending(env);
            return "an object";
        }
        case napi_undefined:
            return "undefined";
        case napi_null:
            return "null";
        case napi_number:
            return "a number";
        case napi_boolean:
            return "a boolean";
        case napi_symbol:
            return "a symbol";
        case napi_function:
            return "a function";
        default:
            return "a value";
    }
}

bool takeHostException(napi_env env, std::string* description) {
    bool pending = false;
    if (!KESTREL_CALL(napi_is_exception_pending(env, &pending)) || !pending) {
        return false;
    }
    napi_value exception = nullptr;
    if (!KESTREL_CALL(napi_get_and_clear_last_exception(env, &exception))) {
        // An exception was pending, so the answer is true even without its value; description
        // keeps whatever the caller had in it.
        return true;
    }
    if (description != nullptr) {
        *description = describeHostException(env, exception);
    }
    return true;
}
