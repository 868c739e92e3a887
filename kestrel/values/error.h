// Error: the failure record that crosses threads and reaches scripts as a thrown error
// or a promise rejection with its code and message.
#ifndef KESTREL_VALUES_ERROR_H
#define KESTREL_VALUES_ERROR_H

#include <string>

// Error codes seen by scripts.
inline constexpr const char* kErrorCodeDefault = "ERROR";
inline constexpr const char* kErrorCodeGeneral = "GENERAL_ERROR";
inline constexpr const char* kErrorCodePromiseBridge = "PROMISE_BRIDGE_ERROR";
inline constexpr const char* kErrorCodeRuntimeDestroyed = "RUNTIME_DESTROYED";
inline constexpr const char* kErrorCodeCallbackInvalid = "CALLBACK_INVALID";

inline constexpr const char* kErrorMessageUnknown = "Unknown error";
inline constexpr const char* kErrorMessageRuntimeDestroyed = "Runtime destroyed before bridged Promise settled";
inline constexpr const char* kErrorMessageCallbackInvalid = "callback has been replaced or destroyed";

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
