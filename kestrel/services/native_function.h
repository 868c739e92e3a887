// Small helpers for the native functions of the script globals: defining one on an
// object, reading a callback's arguments, and throwing the errors the web platform
// throws. Script thread only.
#ifndef KESTREL_SERVICES_NATIVE_FUNCTION_H
#define KESTREL_SERVICES_NATIVE_FUNCTION_H

#include <ark_runtime/jsvm.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

// Defines target[name] = a native function with callback; the callback record must live
// as long as the process (the engine may keep a pointer to it). False when it failed
// (logged).
bool defineNativeFunction(JSVM_Env env, JSVM_Value target, const char* name, JSVM_CallbackStruct* callback,
                          JSVM_Value* made = nullptr);

// The arguments of a call, the first kMax of them; missing ones are undefined.
struct CallArguments {
    static constexpr size_t kMax = 8;
    size_t count = 0;
    JSVM_Value values[kMax] = {};
    JSVM_Value self = nullptr;

    bool read(JSVM_Env env, JSVM_CallbackInfo info);
    JSVM_Value operator[](size_t i) const { return values[i]; }
};

enum class ErrorKind : uint8_t { Error, TypeError, RangeError };

// Throws kind(message) into the calling script, with "name" set to name when one is
// given (an Error named "InvalidCharacterError", where the web throws a DOMException).
// Returns null, the callback's result.
JSVM_Value throwScriptError(JSVM_Env env, ErrorKind kind, const std::string& message, const char* name = nullptr);

// The value's type, JSVM_UNDEFINED when it cannot be told.
JSVM_ValueType typeOf(JSVM_Env env, JSVM_Value value);

// Whether an exception is pending in env (a call the callback made threw).
bool exceptionPending(JSVM_Env env);

// The string value as UTF-8 (lone surrogates as U+FFFD); false when it is no string.
bool readUtf8(JSVM_Env env, JSVM_Value value, std::string& out);

// A string value made from UTF-8 text; null when it failed (logged).
JSVM_Value makeString(JSVM_Env env, const std::string& text);

// The engine's longest string, in UTF-16 code units: V8's String::kMaxLength on 64-bit
// targets, which the platform's JSVM and the Linux stand-in are both built on. A result
// known to be longer is refused before any of it is made.
inline constexpr uint64_t kMaxStringUnits = (uint64_t{1} << 29) - 24;

// Throws, for function, the RangeError of a result string longer than the engine's
// longest ("Invalid string length", as the web's); what says how long. Returns null.
JSVM_Value throwStringTooLong(JSVM_Env env, const char* function, const std::string& what);

// A native global's result string made from UTF-8 text. When the engine cannot make it
// (longer than its longest string) the function throws RangeError, as the web's throw
// "Invalid string length", and returns null; the failed call is logged below error
// level, since the script is told.
JSVM_Value makeResultString(JSVM_Env env, const std::string& text, const char* function);

// Throws, for function, the RangeError of a result that found no memory. Returns null.
JSVM_Value throwNoMemory(JSVM_Env env, const char* function);

// Runs body, the work of the native global function; a C++ exception it throws (no
// memory for a copy of its input or result) becomes a RangeError thrown into the calling
// script, rather than leaving the engine's callback.
template <typename Body>
JSVM_Value guardGlobal(JSVM_Env env, const char* function, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        try {
            return throwNoMemory(env, function);
        } catch (...) {
            return nullptr;
        }
    }
}

#endif
