#include "values/jsvm_exception.h"

#include <string>

#include "common/log.h"
#include "values/jsvm_conversion.h"

namespace {

// The exception pending in env, taken; null when none was (or it could not be taken).
// Reading a thrown value runs the script's code (a stack getter, a toString, a Proxy
// trap), so each reading below ends with one more take.
bool takeException(JSVM_Env env, JSVM_Value* exception) {
    bool pending = false;
    *exception = nullptr;
    if (!KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) || !pending) {
        return false;
    }
    KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, exception));
    return true;
}

// A thrown string, or the "message" of a thrown object when that reads as a string.
std::string shortText(JSVM_Env env, JSVM_Value exception) {
    JSVM_ValueType type = JSVM_UNDEFINED;
    if (exception == nullptr || !KESTREL_CALL(OH_JSVM_Typeof(env, exception, &type))) {
        return "an unknown value";
    }
    std::string text = "a value of type " + std::to_string(static_cast<int>(type));
    if (type == JSVM_STRING) {
        text = jsvmValueToString(env, exception);
    } else if (type == JSVM_OBJECT) {
        JSVM_Value message = nullptr;
        JSVM_ValueType messageType = JSVM_UNDEFINED;
        if (KESTREL_CALL(OH_JSVM_GetNamedProperty(env, exception, "message", &message)) &&
            KESTREL_CALL(OH_JSVM_Typeof(env, message, &messageType)) && messageType == JSVM_STRING) {
            text = jsvmValueToString(env, message);
        } else {
            takeScriptException(env);
            text = "an object";
        }
    }
    if (text.size() > 200) {
        text.resize(200);
        text += "...";
    }
    return text;
}

std::string readDescription(JSVM_Env env, JSVM_Value exception) {
    JSVM_Value global = nullptr;
    JSVM_Value errorConstructor = nullptr;
    bool isError = false;
    if (KESTREL_CALL(OH_JSVM_GetGlobal(env, &global)) &&
        KESTREL_CALL(OH_JSVM_GetNamedProperty(env, global, "Error", &errorConstructor)) &&
        KESTREL_CALL(OH_JSVM_Instanceof(env, exception, errorConstructor, &isError)) && isError) {
        JSVM_Value stack = nullptr;
        JSVM_ValueType stackType = JSVM_UNDEFINED;
        if (KESTREL_CALL(OH_JSVM_GetNamedProperty(env, exception, "stack", &stack)) &&
            KESTREL_CALL(OH_JSVM_Typeof(env, stack, &stackType)) && stackType == JSVM_STRING) {
            return jsvmValueToString(env, stack);
        }
    }
    takeScriptException(env);
    JSVM_Value text = nullptr;
    if (KESTREL_CALL(OH_JSVM_CoerceToString(env, exception, &text))) {
        return jsvmValueToString(env, text);
    }
    return std::string();
}

}  // namespace

bool takeScriptException(JSVM_Env env, std::string* description) {
    JSVM_Value exception = nullptr;
    if (!takeException(env, &exception)) {
        return false;
    }
    if (description != nullptr) {
        *description = shortText(env, exception);
    }
    return true;
}

std::string exceptionReport(JSVM_Env env, JSVM_Value exception) {
    if (exception == nullptr) {
        return std::string();
    }
    std::string text = readDescription(env, exception);
    takeScriptException(env);
    return text;
}

std::string takePendingException(JSVM_Env env) {
    JSVM_Value exception = nullptr;
    return takeException(env, &exception) ? exceptionReport(env, exception) : std::string();
}
