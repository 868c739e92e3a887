/*
 * Takes exceptions out of a script environment and turns them into log text. Both taking functions
 * go through one helper that clears the pending exception before anything else touches the engine,
 * and the text is then built from the taken handle. That building step prefers the installed
 * describer, falls back to plain engine queries, clears whatever they left pending and flattens
 * the result to one line. The describer is a single pointer shared by every environment.
 */
#include "values/jsvm_exception.h"

#include <string>

#include "common/log.h"
#include "common/log_text.h"
#include "values/jsvm_conversion.h"

namespace {

// The exception pending in env, taken; null when none was (or it could not be taken).
bool takeException(JSVM_Env env, JSVM_Value* exception) {
    bool pending = false;
    *exception = nullptr;
    // A failed query counts as nothing pending, so callers then see false and a null handle.
    if (!KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) || !pending) {
        return false;
    }
    // The result is not checked: an exception was pending, so the answer stays true even if the
    // handle remains null, and describe turns that null into "an unknown value".
    KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, exception));
    return true;
}

ThrownValueDescriber describer = nullptr;

std::string describe(JSVM_Env env, JSVM_Value exception, bool brief) {
    JSVM_ValueType type = JSVM_UNDEFINED;
    if (exception == nullptr || !KESTREL_CALL(OH_JSVM_Typeof(env, exception, &type))) {
        return "an unknown value";
    }
    std::string text;
    if (describer != nullptr) {
        text = describer(env, exception, brief);
    } else if (type == JSVM_STRING) {
        text = jsvmValueToString(env, exception);
    } else {
        text = "a value of type " + std::to_string(static_cast<int>(type));
    }
    // Describing runs none of the script's code, but a failed engine call may leave an
    // exception of its own.
    bool pending = false;
    // Taken only to clear it; the text already built is kept.
    JSVM_Value ignored = nullptr;
    if (KESTREL_CALL(OH_JSVM_IsExceptionPending(env, &pending)) && pending) {
        KESTREL_CALL(OH_JSVM_GetAndClearLastException(env, &ignored));
    }
    return kestrel::oneLine(text);
}

// A thrown string, or the message of a thrown Error, cut to 200 bytes.
std::string shortText(JSVM_Env env, JSVM_Value exception) {
    std::string text = describe(env, exception, true);
    if (text.size() > 200) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no
        // character is split. With a three-byte character at bytes 199 to 201, byte 200 is a
        // continuation and 199 the lead, so the text is cut to 199 bytes. The dots come on top,
        // 203 bytes at most.
        size_t end = 200;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
        text += "...";
    }
    return text;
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

bool takeThrownValue(JSVM_Env env, JSVM_Value* exception) {
    // Also false when an exception was pending but gave no handle, so true promises a usable
    // value.
    return takeException(env, exception) && *exception != nullptr;
}

void setThrownValueDescriber(ThrownValueDescriber describe) {
    // The parameter hides the describe function above; this sets the file's pointer. Passing null
    // brings back the fallback texts.
    describer = describe;
}

std::string exceptionReport(JSVM_Env env, JSVM_Value exception) {
    if (exception == nullptr) {
        return std::string();
    }
    return describe(env, exception, false);
}

std::string takePendingException(JSVM_Env env) {
    JSVM_Value exception = nullptr;
    return takeException(env, &exception) ? exceptionReport(env, exception) : std::string();
}
