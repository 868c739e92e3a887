#include "services/script_exception.h"

#include "bridge/log.h"
#include "values/jsvm_conversion.h"

namespace {

// Reading a thrown value runs the script's code (a stack getter, a toString, a Proxy
// trap); what that throws in turn is dropped, so that nothing stays pending for the
// environment's next call.
void dropPendingException(JSVM_Env env) {
    bool pending = false;
    JSVM_Value dropped = nullptr;
    if (KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) && pending) {
        KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, &dropped));
    }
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
    dropPendingException(env);
    JSVM_Value text = nullptr;
    if (KESTREL_CALL(OH_JSVM_CoerceToString(env, exception, &text))) {
        return jsvmValueToString(env, text);
    }
    return std::string();
}

}  // namespace

std::string describeException(JSVM_Env env, JSVM_Value exception) {
    if (exception == nullptr) {
        return std::string();
    }
    std::string text = readDescription(env, exception);
    dropPendingException(env);
    return text;
}

std::string takePendingException(JSVM_Env env) {
    JSVM_Value exception = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, &exception)) || exception == nullptr) {
        return std::string();
    }
    JSVM_ValueType type = JSVM_UNDEFINED;
    // GetAndClearLastException hands back undefined when nothing was pending.
    if (KESTREL_CALL(OH_JSVM_Typeof(env, exception, &type)) && type == JSVM_UNDEFINED) {
        return std::string();
    }
    return describeException(env, exception);
}
