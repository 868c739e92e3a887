/*
 * Wraps the engine calls a native global needs: defining the function, reading its arguments,
 * converting strings and throwing into the calling script. The throwing helpers go through
 * throwScriptError and return null, so a callback can return their result directly. A throw only
 * leaves the exception pending in env while the C++ code runs on, so the callback must return soon
 * after. makeResultString and throwNoMemory look for a pending exception first and leave it in
 * place, so the script sees the earlier failure.
 */
#include "services/native_function.h"

#include <cstring>

#include "common/log.h"

bool defineNativeFunction(JSVM_Env env, JSVM_Value target, const char* name, JSVM_CallbackStruct* callback,
                          JSVM_Value* made) {
    JSVM_Value function = nullptr;
    if (!KESTREL_CALL(OH_JSVM_CreateFunction(env, name, std::strlen(name), callback, &function)) ||
        !KESTREL_CALL(OH_JSVM_SetNamedProperty(env, target, name, function))) {
        KESTREL_LOG("JT:script global %{public}s could not be defined", name);
        return false;
    }
    if (made != nullptr) {
        *made = function;
    }
    return true;
}

bool CallArguments::read(JSVM_Env env, JSVM_CallbackInfo info) {
    size_t argc = kMax;
    // argc goes in as the room in values and comes back as the number of arguments the script
    // passed. A call with 10 arguments fills 8 values and returns 10, which the next step lowers
    // to 8; with 2 arguments the engine sets the other six to undefined.
    if (!KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, values, &self, nullptr))) {
        return false;
    }
    count = argc < kMax ? argc : kMax;
    return true;
}

JSVM_Value throwScriptError(JSVM_Env env, ErrorKind kind, const std::string& message, const char* name) {
    JSVM_Value text = makeString(env, message);
    JSVM_Value error = nullptr;
    bool made = false;
    if (text != nullptr) {
        switch (kind) {
            case ErrorKind::TypeError:
                made = KESTREL_CALL(OH_JSVM_CreateTypeError(env, nullptr, text, &error));
                break;
            case ErrorKind::RangeError:
                made = KESTREL_CALL(OH_JSVM_CreateRangeError(env, nullptr, text, &error));
                break;
            case ErrorKind::Error:
                made = KESTREL_CALL(OH_JSVM_CreateError(env, nullptr, text, &error));
                break;
        }
    }
    // Reached when the message string or the error object could not be made. The message is then
    // thrown as a plain Error whatever kind asked for, and name is not applied, so that the script
    // still sees a failure.
    if (!made) {
        KESTREL_CALL(OH_JSVM_ThrowError(env, nullptr, message.c_str()));
        return nullptr;
    }
    if (name != nullptr) {
        JSVM_Value nameValue = makeString(env, name);
        if (nameValue != nullptr) {
            KESTREL_CALL(OH_JSVM_SetNamedProperty(env, error, "name", nameValue));
        }
    }
    KESTREL_CALL(OH_JSVM_Throw(env, error));
    return nullptr;
}

JSVM_ValueType typeOf(JSVM_Env env, JSVM_Value value) {
    JSVM_ValueType type = JSVM_UNDEFINED;
    if (value != nullptr) {
        KESTREL_CALL(OH_JSVM_Typeof(env, value, &type));
    }
    return type;
}

bool exceptionPending(JSVM_Env env) {
    bool pending = false;
    KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending));
    return pending;
}

bool readUtf8(JSVM_Env env, JSVM_Value value, std::string& out) {
    out.clear();
    if (typeOf(env, value) != JSVM_STRING) {
        return false;
    }
    size_t length = 0;
    if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, nullptr, 0, &length))) {
        return false;
    }
    // The first call measured the text without its terminator, but the second writes one, hence
    // the extra byte. "é" measures 2, is read into 3 bytes and is cut back to the 2 written.
    out.resize(length + 1);
    size_t written = 0;
    if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, &out[0], out.size(), &written))) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

JSVM_Value makeString(JSVM_Env env, const std::string& text) {
    JSVM_Value value = nullptr;
    return KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, text.data(), text.size(), &value)) ? value : nullptr;
}

JSVM_Value makeResultString(JSVM_Env env, const std::string& text, const char* function) {
    JSVM_Value value = nullptr;
    if (::kestrel::checkStatusAt(LOG_INFO, OH_JSVM_CreateStringUtf8(env, text.data(), text.size(), &value),
                                 "OH_JSVM_CreateStringUtf8(env, text.data(), text.size(), &value)", __FILE__,
                                 __LINE__) &&
        value != nullptr) {
        return value;
    }
    // The failed call may have left an exception of its own; that one goes to the script instead
    // of the RangeError.
    if (exceptionPending(env)) {
        return nullptr;
    }
    return throwStringTooLong(env, function, std::to_string(text.size()) + " bytes of UTF-8");
}

JSVM_Value throwStringTooLong(JSVM_Env env, const char* function, const std::string& what) {
    return throwScriptError(
        env, ErrorKind::RangeError,
        std::string(function) + ": Invalid string length (the result, " + what + ", is longer than a string can be)");
}

JSVM_Value throwNoMemory(JSVM_Env env, const char* function) {
    if (exceptionPending(env)) {
        return nullptr;
    }
    return throwScriptError(env, ErrorKind::RangeError, std::string(function) + ": no memory for the result");
}
