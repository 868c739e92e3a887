// TextEncoder and TextDecoder (UTF-8 only, with "fatal" and "ignoreBOM"), atob and btoa,
// with the errors the web platform throws; where it throws a DOMException named
// "InvalidCharacterError" (a runtime has no DOMException) an Error of that name.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/log.h"
#include "services/native_function.h"
#include "services/script_globals.h"
#include "services/text_codec.h"
#include "values/jsvm_exception.h"

namespace {

// A decoder's options, kept in the instance as the address of one of four static
// slots (no allocation, nothing to free): the slot's index holds the flags.
constexpr size_t kFatal = 0x1;
constexpr size_t kIgnoreBOM = 0x2;
char decoderKinds[4];

constexpr const char* kInvalidCharacter = "InvalidCharacterError";

// The web's ToBoolean for the values an options object may hold.
bool truthy(JSVM_Env env, JSVM_Value value) {
    switch (typeOf(env, value)) {
        case JSVM_BOOLEAN: {
            bool b = false;
            KESTREL_CALL(OH_JSVM_GetValueBool(env, value, &b));
            return b;
        }
        case JSVM_NUMBER: {
            double d = 0;
            KESTREL_CALL(OH_JSVM_GetValueDouble(env, value, &d));
            return d == d && d != 0;
        }
        case JSVM_STRING: {
            size_t length = 0;
            KESTREL_CALL(OH_JSVM_GetValueStringUtf8(env, value, nullptr, 0, &length));
            return length != 0;
        }
        case JSVM_UNDEFINED:
        case JSVM_NULL:
            return false;
        default:
            return true;
    }
}

// The value as a string the way the web's DOMString arguments take it; false with the
// exception pending when its conversion threw.
bool stringArgument(JSVM_Env env, JSVM_Value value, std::string& out) {
    JSVM_Value text = value;
    if (typeOf(env, value) != JSVM_STRING && OH_JSVM_CoerceToString(env, value, &text) != JSVM_OK) {
        return false;
    }
    return readUtf8(env, text, out);
}

bool setValue(JSVM_Env env, JSVM_Value object, const char* name, JSVM_Value value) {
    return value != nullptr && KESTREL_CALL(OH_JSVM_SetNamedProperty(env, object, name, value));
}

JSVM_Value boolean(JSVM_Env env, bool b) {
    JSVM_Value value = nullptr;
    KESTREL_CALL(OH_JSVM_GetBoolean(env, b, &value));
    return value;
}

JSVM_Value uint8Array(JSVM_Env env, const std::string& bytes) {
    void* data = nullptr;
    JSVM_Value buffer = nullptr;
    JSVM_Value array = nullptr;
    // The script is told when the engine has no room for the bytes: below error level.
    if (!::kestrel::checkStatusAt(LOG_INFO, OH_JSVM_CreateArraybuffer(env, bytes.size(), &data, &buffer),
                                  "OH_JSVM_CreateArraybuffer(env, bytes.size(), &data, &buffer)", __FILE__, __LINE__) ||
        !KESTREL_CALL(OH_JSVM_CreateTypedarray(env, JSVM_UINT8_ARRAY, bytes.size(), buffer, 0, &array))) {
        if (exceptionPending(env)) {
            return nullptr;
        }
        return throwScriptError(env, ErrorKind::RangeError,
                                "TextEncoder: no memory for " + std::to_string(bytes.size()) + " bytes");
    }
    if (!bytes.empty()) {
        std::memcpy(data, bytes.data(), bytes.size());
    }
    return array;
}

// Whether a constructor was called with new: otherwise its receiver is the global
// object (or no object at all), which must not become an encoder or a decoder.
bool constructing(JSVM_Env env, JSVM_Value self) {
    JSVM_Value global = nullptr;
    bool isGlobal = true;
    return typeOf(env, self) == JSVM_OBJECT && KESTREL_CALL(OH_JSVM_GetGlobal(env, &global)) &&
           KESTREL_CALL(OH_JSVM_StrictEquals(env, self, global, &isGlobal)) && !isGlobal;
}

// The arguments of a call of the constructor className; false when they could not be
// read (logged), or with a TypeError thrown when it was not called with new.
bool readConstruction(JSVM_Env env, JSVM_CallbackInfo info, const char* className, CallArguments& args) {
    if (!args.read(env, info)) {
        return false;
    }
    if (!constructing(env, args.self)) {
        throwScriptError(env, ErrorKind::TypeError, std::string(className) + " must be called with new");
        return false;
    }
    return true;
}

// The one string argument of atob or btoa (function says which); false when the
// arguments could not be read (logged), or with an exception pending when it is missing
// or its conversion threw.
bool readStringArgument(JSVM_Env env, JSVM_CallbackInfo info, const char* function, std::string& text) {
    CallArguments args;
    if (!args.read(env, info)) {
        return false;
    }
    if (args.count == 0) {
        throwScriptError(env, ErrorKind::TypeError,
                         std::string(function) + ": 1 argument required, but only 0 present");
        return false;
    }
    return stringArgument(env, args[0], text);
}

JSVM_Value textEncoderConstructImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    CallArguments args;
    if (!readConstruction(env, info, "TextEncoder", args)) {
        return nullptr;
    }
    setValue(env, args.self, "encoding", makeString(env, "utf-8"));
    return nullptr;
}

JSVM_Value encodeImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    CallArguments args;
    if (!args.read(env, info)) {
        return nullptr;
    }
    std::string bytes;
    if (typeOf(env, args[0]) != JSVM_UNDEFINED && !stringArgument(env, args[0], bytes)) {
        return throwNoMemory(env, "TextEncoder.encode");
    }
    return uint8Array(env, bytes);
}

// encodeInto(source, destination): as many whole characters of source as fit.
JSVM_Value encodeIntoImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    CallArguments args;
    if (!args.read(env, info)) {
        return nullptr;
    }
    std::string bytes;
    if (!stringArgument(env, args[0], bytes)) {
        return throwNoMemory(env, "TextEncoder.encodeInto");
    }
    bool isTyped = false;
    JSVM_TypedarrayType type = JSVM_INT8_ARRAY;
    size_t capacity = 0;
    void* data = nullptr;
    if (!KESTREL_CALL(OH_JSVM_IsTypedarray(env, args[1], &isTyped)) || !isTyped ||
        !KESTREL_CALL(OH_JSVM_GetTypedarrayInfo(env, args[1], &type, &capacity, &data, nullptr, nullptr)) ||
        type != JSVM_UINT8_ARRAY) {
        return throwScriptError(env, ErrorKind::TypeError,
                                "TextEncoder.encodeInto: the destination must be a Uint8Array");
    }
    size_t written = 0;
    double read = 0;
    while (written < bytes.size()) {
        const auto lead = static_cast<uint8_t>(bytes[written]);
        const size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (written + size > capacity) {
            break;
        }
        std::memcpy(static_cast<uint8_t*>(data) + written, bytes.data() + written, size);
        written += size;
        read += size == 4 ? 2 : 1;
    }
    JSVM_Value result = nullptr;
    JSVM_Value readValue = nullptr;
    JSVM_Value writtenValue = nullptr;
    if (!KESTREL_CALL(OH_JSVM_CreateObject(env, &result)) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, read, &readValue)) ||
        !KESTREL_CALL(OH_JSVM_CreateDouble(env, static_cast<double>(written), &writtenValue)) ||
        !setValue(env, result, "read", readValue) || !setValue(env, result, "written", writtenValue)) {
        return throwNoMemory(env, "TextEncoder.encodeInto");
    }
    return result;
}

bool isUtf8Label(std::string label) {
    size_t begin = 0;
    size_t end = label.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (begin < end && space(label[begin])) {
        ++begin;
    }
    while (end > begin && space(label[end - 1])) {
        --end;
    }
    label = label.substr(begin, end - begin);
    for (char& c : label) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    static const char* const kLabels[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                                          "x-unicode20utf8"};
    for (const char* known : kLabels) {
        if (label == known) {
            return true;
        }
    }
    return false;
}

JSVM_Value textDecoderConstructImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    CallArguments args;
    if (!readConstruction(env, info, "TextDecoder", args)) {
        return nullptr;
    }
    if (typeOf(env, args[0]) != JSVM_UNDEFINED) {
        std::string label;
        if (!stringArgument(env, args[0], label)) {
            return nullptr;
        }
        if (!isUtf8Label(label)) {
            return throwScriptError(env, ErrorKind::RangeError,
                                    "TextDecoder: the encoding \"" + label + "\" is not supported (only utf-8)");
        }
    }
    size_t flags = 0;
    const JSVM_ValueType optionsType = typeOf(env, args[1]);
    if (optionsType == JSVM_OBJECT || optionsType == JSVM_FUNCTION) {
        JSVM_Value fatal = nullptr;
        JSVM_Value ignoreBOM = nullptr;
        // Getters of the options run, as the web's dictionaries run them; what they throw goes to the caller.
        if (OH_JSVM_GetNamedProperty(env, args[1], "fatal", &fatal) != JSVM_OK ||
            OH_JSVM_GetNamedProperty(env, args[1], "ignoreBOM", &ignoreBOM) != JSVM_OK) {
            return nullptr;
        }
        flags |= truthy(env, fatal) ? kFatal : 0;
        flags |= truthy(env, ignoreBOM) ? kIgnoreBOM : 0;
    } else if (optionsType != JSVM_UNDEFINED && optionsType != JSVM_NULL) {
        return throwScriptError(env, ErrorKind::TypeError, "TextDecoder: the options must be an object");
    }
    if (!KESTREL_CALL(OH_JSVM_Wrap(env, args.self, &decoderKinds[flags], nullptr, nullptr, nullptr))) {
        return throwScriptError(env, ErrorKind::TypeError, "TextDecoder: this object is already a decoder");
    }
    setValue(env, args.self, "encoding", makeString(env, "utf-8"));
    setValue(env, args.self, "fatal", boolean(env, (flags & kFatal) != 0));
    setValue(env, args.self, "ignoreBOM", boolean(env, (flags & kIgnoreBOM) != 0));
    return nullptr;
}

// The bytes of a SharedArrayBuffer, through a view the runtime's helper makes over it;
// false when input is none (the helper answers undefined) or the helper is missing.
bool sharedBytesOf(JSVM_Env env, JSVM_Value input, void*& data, size_t& size) {
    ScriptGlobals* globals = scriptGlobalsOf(env);
    JSVM_Value helper = nullptr;
    JSVM_Value view = nullptr;
    bool isTyped = false;
    JSVM_TypedarrayType type = JSVM_UINT8_ARRAY;
    if (globals == nullptr || globals->sharedBufferView == nullptr ||
        !KESTREL_CALL(OH_JSVM_GetReferenceValue(env, globals->sharedBufferView, &helper)) || helper == nullptr ||
        !KESTREL_CALL(OH_JSVM_CallFunction(env, input, helper, 1, &input, &view)) ||
        !KESTREL_CALL(OH_JSVM_IsTypedarray(env, view, &isTyped)) || !isTyped) {
        return false;
    }
    return KESTREL_CALL(OH_JSVM_GetTypedarrayInfo(env, view, &type, &size, &data, nullptr, nullptr));
}

// The bytes of an ArrayBuffer, a SharedArrayBuffer or a view of one; false when input is
// none of them.
bool bytesOf(JSVM_Env env, JSVM_Value input, const uint8_t*& data, size_t& size) {
    bool is = false;
    void* raw = nullptr;
    if (KESTREL_CALL(OH_JSVM_IsArraybuffer(env, input, &is)) && is) {
        if (!KESTREL_CALL(OH_JSVM_GetArraybufferInfo(env, input, &raw, &size))) {
            return false;
        }
    } else if (KESTREL_CALL(OH_JSVM_IsTypedarray(env, input, &is)) && is) {
        JSVM_TypedarrayType type = JSVM_UINT8_ARRAY;
        size_t length = 0;
        if (!KESTREL_CALL(OH_JSVM_GetTypedarrayInfo(env, input, &type, &length, &raw, nullptr, nullptr))) {
            return false;
        }
        static const size_t kElementSize[] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8};
        const auto index = static_cast<size_t>(type);
        size = length * (index < sizeof kElementSize / sizeof kElementSize[0] ? kElementSize[index] : 1);
    } else if (KESTREL_CALL(OH_JSVM_IsDataview(env, input, &is)) && is) {
        if (!KESTREL_CALL(OH_JSVM_GetDataviewInfo(env, input, &size, &raw, nullptr, nullptr))) {
            return false;
        }
    } else if (!sharedBytesOf(env, input, raw, size)) {
        return false;
    }
    data = static_cast<const uint8_t*>(raw);
    if (data == nullptr) {
        size = 0;
    }
    return true;
}

JSVM_Value decodeImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    CallArguments args;
    if (!args.read(env, info)) {
        return nullptr;
    }
    void* native = nullptr;
    size_t flags = sizeof decoderKinds;
    if (typeOf(env, args.self) == JSVM_OBJECT && KESTREL_CALL(OH_JSVM_Unwrap(env, args.self, &native))) {
        for (size_t kind = 0; kind < sizeof decoderKinds; ++kind) {
            if (native == &decoderKinds[kind]) {
                flags = kind;
            }
        }
    }
    if (flags == sizeof decoderKinds) {
        return throwScriptError(env, ErrorKind::TypeError,
                                "TextDecoder.decode: called on an object that is no TextDecoder");
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (typeOf(env, args[0]) != JSVM_UNDEFINED && !bytesOf(env, args[0], data, size)) {
        return throwScriptError(env, ErrorKind::TypeError,
                                "TextDecoder.decode: the input must be an ArrayBuffer, a SharedArrayBuffer, a typed "
                                "array or a DataView");
    }
    // No more units than bytes come out: only a long input is counted first.
    if (size > kMaxStringUnits) {
        const size_t units = textcodec::decodedUnitsAtLeast(data, size, (flags & kIgnoreBOM) != 0);
        if (units > kMaxStringUnits) {
            return throwStringTooLong(env, "TextDecoder.decode", "at least " + std::to_string(units) + " characters");
        }
    }
    std::string text;
    if (!textcodec::decodeUtf8(data, size, (flags & kFatal) != 0, (flags & kIgnoreBOM) != 0, text)) {
        return throwScriptError(env, ErrorKind::TypeError, "TextDecoder.decode: the encoded data was not valid utf-8");
    }
    return makeResultString(env, text, "TextDecoder.decode");
}

JSVM_Value atobFnImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    std::string text;
    if (!readStringArgument(env, info, "atob", text)) {
        // A conversion that threw is pending already; a read that failed is told too.
        return throwNoMemory(env, "atob");
    }
    std::string bytes;
    if (!textcodec::base64Decode(text, bytes)) {
        return throwScriptError(env, ErrorKind::Error, "atob: the string to be decoded is not correctly encoded",
                                kInvalidCharacter);
    }
    return makeResultString(env, textcodec::utf8FromLatin1(bytes), "atob");
}

// The length of a string value in UTF-16 code units (its own "length", which no script
// can replace), read without copying the string; false when it cannot be read.
bool stringUnits(JSVM_Env env, JSVM_Value text, uint32_t& units) {
    JSVM_Value length = nullptr;
    return typeOf(env, text) == JSVM_STRING && KESTREL_CALL(OH_JSVM_GetNamedProperty(env, text, "length", &length)) &&
           KESTREL_CALL(OH_JSVM_GetValueUint32(env, length, &units));
}

JSVM_Value btoaFnImpl(JSVM_Env env, JSVM_CallbackInfo info) {
    CallArguments args;
    if (!args.read(env, info)) {
        return nullptr;
    }
    if (args.count == 0) {
        return throwScriptError(env, ErrorKind::TypeError, "btoa: 1 argument required, but only 0 present");
    }
    JSVM_Value value = args[0];
    if (typeOf(env, value) != JSVM_STRING && OH_JSVM_CoerceToString(env, value, &value) != JSVM_OK) {
        return nullptr;
    }
    // Each character is one byte when the text is Latin-1 (and otherwise btoa throws
    // anyway): a text whose base64 could never be a string is refused before it is read.
    uint32_t units = 0;
    if (stringUnits(env, value, units) && textcodec::base64Length(units) > kMaxStringUnits) {
        return throwStringTooLong(env, "btoa", std::to_string(textcodec::base64Length(units)) + " characters");
    }
    std::string text;
    if (!readUtf8(env, value, text)) {
        return throwNoMemory(env, "btoa");
    }
    std::string bytes;
    if (!textcodec::latin1FromUtf8(text, bytes)) {
        return throwScriptError(env, ErrorKind::Error,
                                "btoa: the string to be encoded contains characters outside of the Latin1 range",
                                kInvalidCharacter);
    }
    return makeResultString(env, textcodec::base64Encode(bytes), "btoa");
}

JSVM_Value textEncoderConstruct(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "TextEncoder", [&] { return textEncoderConstructImpl(env, info); });
}

JSVM_Value encode(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "TextEncoder.encode", [&] { return encodeImpl(env, info); });
}

JSVM_Value encodeInto(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "TextEncoder.encodeInto", [&] { return encodeIntoImpl(env, info); });
}

JSVM_Value textDecoderConstruct(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "TextDecoder", [&] { return textDecoderConstructImpl(env, info); });
}

JSVM_Value decode(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "TextDecoder.decode", [&] { return decodeImpl(env, info); });
}

JSVM_Value atobFn(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "atob", [&] { return atobFnImpl(env, info); });
}

JSVM_Value btoaFn(JSVM_Env env, JSVM_CallbackInfo info) {
    return guardGlobal(env, "btoa", [&] { return btoaFnImpl(env, info); });
}

JSVM_CallbackStruct textEncoderCallback{textEncoderConstruct, nullptr};
JSVM_CallbackStruct encodeCallback{encode, nullptr};
JSVM_CallbackStruct encodeIntoCallback{encodeInto, nullptr};
JSVM_CallbackStruct textDecoderCallback{textDecoderConstruct, nullptr};
JSVM_CallbackStruct decodeCallback{decode, nullptr};
JSVM_CallbackStruct atobCallback{atobFn, nullptr};
JSVM_CallbackStruct btoaCallback{btoaFn, nullptr};

// A constructor whose prototype holds the methods.
void defineClass(JSVM_Env env, JSVM_Value global, const char* name, JSVM_CallbackStruct* constructor,
                 std::initializer_list<std::pair<const char*, JSVM_CallbackStruct*>> methods) {
    JSVM_Value function = nullptr;
    JSVM_Value prototype = nullptr;
    if (!defineNativeFunction(env, global, name, constructor, &function) ||
        !KESTREL_CALL(OH_JSVM_GetNamedProperty(env, function, "prototype", &prototype)) ||
        typeOf(env, prototype) != JSVM_OBJECT) {
        KESTREL_LOG("JT:%{public}s has no prototype for its methods", name);
        return;
    }
    for (const auto& method : methods) {
        defineNativeFunction(env, prototype, method.first, method.second);
    }
}

}  // namespace

namespace {

// Made before any script ran, from the engine's own built-ins: the byteLength getter of
// SharedArrayBuffer.prototype tells a real one (it throws for anything else, running no
// script code), and Uint8Array makes the view.
constexpr const char* kSharedBufferViewSource = R"((function () {
  'use strict';
  const byteLength = Object.getOwnPropertyDescriptor(SharedArrayBuffer.prototype, 'byteLength').get;
  const apply = Reflect.apply;
  const View = Uint8Array;
  return function (input) {
    try {
      apply(byteLength, input, []);
    } catch {
      return undefined;
    }
    return new View(input);
  };
})())";

JSVM_Ref makeSharedBufferView(JSVM_Env env) {
    JSVM_Value source = nullptr;
    JSVM_Script script = nullptr;
    JSVM_Value helper = nullptr;
    JSVM_Ref reference = nullptr;
    if (!KESTREL_CALL(OH_JSVM_CreateStringUtf8(env, kSharedBufferViewSource, SIZE_MAX, &source)) ||
        !KESTREL_CALL(OH_JSVM_CompileScript(env, source, nullptr, 0, true, nullptr, &script)) ||
        !KESTREL_CALL(OH_JSVM_RunScript(env, script, &helper)) || typeOf(env, helper) != JSVM_FUNCTION ||
        !KESTREL_CALL(OH_JSVM_CreateReference(env, helper, 1, &reference))) {
        takeScriptException(env);
        KESTREL_LOG("JT:TextDecoder.decode takes no SharedArrayBuffer in this runtime");
        return nullptr;
    }
    return reference;
}

}  // namespace

void installTextEncoding(ScriptGlobals& globals, JSVM_Value global) {
    JSVM_Env env = globals.env;
    globals.sharedBufferView = makeSharedBufferView(env);
    defineClass(env, global, "TextEncoder", &textEncoderCallback,
                {{"encode", &encodeCallback}, {"encodeInto", &encodeIntoCallback}});
    defineClass(env, global, "TextDecoder", &textDecoderCallback, {{"decode", &decodeCallback}});
    defineNativeFunction(env, global, "atob", &atobCallback);
    defineNativeFunction(env, global, "btoa", &btoaCallback);
}
