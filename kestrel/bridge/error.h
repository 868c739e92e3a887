// Error: the failure record that crosses threads and reaches scripts as a thrown error
// or a promise rejection with its code and message.
#ifndef KESTREL_BRIDGE_ERROR_H
#define KESTREL_BRIDGE_ERROR_H

#include <string>

// Error codes seen by scripts.
inline constexpr const char* kErrorCodeDefault = "ERROR";
inline constexpr const char* kErrorCodeGeneral = "GENERAL_ERROR";
inline constexpr const char* kErrorCodePromiseBridge = "PROMISE_BRIDGE_ERROR";
inline constexpr const char* kErrorCodeRuntimeDestroyed = "RUNTIME_DESTROYED";
inline constexpr const char* kErrorCodeCallbackInvalid = "CALLBACK_INVALID";
// A value that cannot cross whole: more values than one crossing carries, or nested
// deeper than it follows (values/value_limits.h).
inline constexpr const char* kErrorCodeValueTooLarge = "VALUE_TOO_LARGE";
// A value that cannot be copied as what it is: a view on shared memory.
inline constexpr const char* kErrorCodeValueNotCloneable = "VALUE_NOT_CLONEABLE";
// A call into the other thread that did not answer within the time a caller waits.
inline constexpr const char* kErrorCodeCallTimeout = "CALL_TIMEOUT";

// A request of evaluate or call that names no runtime of the calling environment, or
// whose arguments are of the wrong kind; both are refused before anything is queued.
inline constexpr const char* kErrorCodeRuntimeNotFound = "RUNTIME_NOT_FOUND";
inline constexpr const char* kErrorCodeInvalidArgument = "INVALID_ARGUMENT";

inline constexpr const char* kErrorMessageUnknown = "Unknown error";
inline constexpr const char* kErrorMessageRuntimeDestroyed = "Runtime destroyed before bridged Promise settled";
inline constexpr const char* kErrorMessageRuntimeEnded =
    "the runtime was destroyed before the script's outcome was known";
inline constexpr const char* kErrorMessageCallbackInvalid = "callback has been replaced or destroyed";
inline constexpr const char* kErrorMessageCallTimeout =
    "the app did not answer within 3 seconds; its late answer is dropped";

struct Error {
    Error() : code(kErrorCodeDefault), message(kErrorMessageUnknown) {}
    Error(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) {}
    Error(const Error& other) = default;
    Error& operator=(const Error& other) = default;

    std::string code;
    std::string message;
};

// A failed step of bridging a host promise.
inline Error makeBridgeError(const std::string& message) {
    return Error(kErrorCodePromiseBridge, message);
}

#endif
