#include "values/plain_json_writer.h"

#include <cstdlib>
#include <cstring>

#include "bridge/later_operations.h"
#include "bridge/runtime.h"
#include "common/log.h"
#include "values/json_text.h"
#include "values/jsvm_conversion.h"
#include "values/jsvm_exception.h"
#include "values/plain_json_check_js.h"
#include "values/plain_json_text.h"
#include "values/value_limits.h"

namespace {

// The most text the writer makes (about; escapes come on top): it lives in the script's
// heap beside the value until it crossed, so a value that would take more crosses piece
// by piece, through the bridge's own memory. The same bound as the text the makers parse.
constexpr size_t kMaxText = JsonPlan::kMaxTextBytes;

bool valuePathIs(const char* name) {
    const char* path = std::getenv("KESTREL_VALUE_PATH");
    return path != nullptr && std::strcmp(path, name) == 0;
}

// Whether Proxies are told apart: where the platform can tell one, unless
// KESTREL_VALUE_PATH=written asks for the way of the platforms that cannot.
bool proxiesTold() {
    static const bool told = isProxyOperation() != nullptr && !proxiesUntold();
    return told;
}

// The writer's isExotic: whether its one argument is an object the piece-by-piece reading
// does not read as an ordinary one (a buffer or a view, copied as its bytes), or a Proxy
// where Proxies are told. True when that cannot be told, so that the value is read piece
// by piece.
JSVM_Value isExoticCallback(JSVM_Env env, JSVM_CallbackInfo info) {
    size_t argc = 1;
    JSVM_Value argument = nullptr;
    bool buffer = false;
    bool typedArray = false;
    bool dataView = false;
    bool proxy = false;
    JSVM_Value result = nullptr;
    if (!KESTREL_CALL(OH_JSVM_GetCbInfo(env, info, &argc, &argument, nullptr, nullptr)) || argc != 1 ||
        !KESTREL_CALL(OH_JSVM_IsArraybuffer(env, argument, &buffer)) ||
        !KESTREL_CALL(OH_JSVM_IsTypedarray(env, argument, &typedArray)) ||
        !KESTREL_CALL(OH_JSVM_IsDataview(env, argument, &dataView)) ||
        (proxiesTold() && !KESTREL_CALL(isProxyOperation()(env, argument, &proxy)))) {
        proxy = true;
    }
    KESTREL_CALL(OH_JSVM_GetBoolean(env, proxy || buffer || typedArray || dataView, &result));
    return result;
}

JSVM_CallbackStruct isExoticFunction{isExoticCallback, nullptr};

}  // namespace

bool plainJsonEnabled() {
    static const bool enabled = !valuePathIs("general");
    return enabled;
}

bool proxiesUntold() {
    static const bool untold = valuePathIs("written");
    return untold;
}

JSVM_Ref makePlainJsonWriter(JSVM_Env env) {
    if (!plainJsonEnabled()) {
        return nullptr;
    }
    JSVM_Value sourceText = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Value writer = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    JSVM_Ref reference = nullptr;
    JSVM_Value maker = nullptr;
    JSVM_Value receiver = nullptr;
    // makeWriter(told, isExotic, containerCost, minNumbersApart)
    JSVM_Value args[4] = {nullptr, nullptr, nullptr, nullptr};
    if (!KESTREL_CALL(
            OH_JSVM_CreateStringUtf8(env, kPlainJsonCheckSource, kPlainJsonCheckSource_LENGTH, &sourceText)) ||
        !KESTREL_CALL(OH_JSVM_CompileScript(env, sourceText, nullptr, 0, true, nullptr, &script)) ||
        !KESTREL_CALL(OH_JSVM_RunScript(env, script, &maker)) || !KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
        !KESTREL_CALL(OH_JSVM_GetBoolean(env, proxiesTold(), &args[0])) ||
        !KESTREL_CALL(OH_JSVM_CreateFunction(env, "isExotic", 8, &isExoticFunction, &args[1])) ||
        !KESTREL_CALL(OH_JSVM_CreateUint32(env, static_cast<uint32_t>(kContainerCost), &args[2])) ||
        !KESTREL_CALL(OH_JSVM_CreateUint32(env, JsonPlan::kMinNumbers, &args[3])) ||
        !KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, maker, 4, args, &writer)) ||
        !KESTREL_CALL(OH_JSVM_Typeof(env, writer, &type)) || type != JSVM_FUNCTION ||
        !KESTREL_CALL(OH_JSVM_CreateReference(env, writer, 1, &reference))) {
        std::string text;
        takeScriptException(env, &text);
        KESTREL_LOG("JT:plain JSON writer not made, values read piece by piece: %{public}s", text.c_str());
        return nullptr;
    }
    return reference;
}

bool writePlainJson(Runtime* runtime, JSVM_Value value, std::string& text) {
    JSVM_Env env = runtime->env;
    JSVM_Value writer = nullptr;
    JSVM_ValueType kind = JSVM_UNDEFINED;
    // Only objects and arrays are worth a call of the writer: anything else crosses in one
    // or two engine calls piece by piece.
    if (runtime->plainJsonWriter == nullptr || !KESTREL_CALL(OH_JSVM_Typeof(env, value, &kind)) ||
        kind != JSVM_OBJECT || !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, runtime->plainJsonWriter, &writer)) ||
        writer == nullptr) {
        return false;
    }
    JSVM_Value receiver = nullptr;
    JSVM_Value args[5] = {value, nullptr, nullptr, nullptr, nullptr};
    JSVM_Value result = nullptr;
    JSVM_ValueType type = JSVM_UNDEFINED;
    if (!KESTREL_CALL(OH_JSVM_GetUndefined(env, &receiver)) ||
        !KESTREL_CALL(OH_JSVM_CreateUint32(env, kMaxValueDepth, &args[1])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(maxValueCost()), &args[2])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(maxStringBytes()), &args[3])) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(kMaxText), &args[4])) ||
        !KESTREL_CALL(OH_JSVM_CallFunction(env, receiver, writer, 5, args, &result)) ||
        !KESTREL_CALL(OH_JSVM_Typeof(env, result, &type))) {
        // The writer catches what the value throws; only the engine's own failure (no
        // memory for the text) ends here, and the value is read piece by piece.
        takeScriptException(env);
        return false;
    }
    if (type != JSVM_STRING) {
        return false;
    }
    // The text holds each string and property name of the value, written with at least as
    // many bytes as its UTF-8: text within the string limit holds strings within it.
    size_t length = 0;
    if (!KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, result, nullptr, 0, &length)) || length > maxStringBytes() ||
        length > kMaxText) {
        return false;
    }
    text = jsvmValueToString(env, result);
    replaceLoneSurrogateEscapes(text);
    return true;
}
