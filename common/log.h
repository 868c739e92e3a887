// The two log forms of the three modules, both through HiLog with log type
// application, level error, domain 0 and tag "JS_RUNTIME". Each module compiles its own
// copy (common/CMakeLists.txt), so no module loads another.
//  - KESTREL_LOG: "[OrvoAppRuntime][<thread id>] " + message; the message's own
//    placeholders take the arguments after the thread id.
//  - KESTREL_CALL: runs a Node-API, JSVM-API or libuv call, and when its status is
//    not 0 writes "[OrvoAppRuntime][<tid>] <status> <- <call as written> at <file>:<line>",
//    <file> relative to the repository (the build maps its own folder away).
//    Evaluates to true when the call succeeded, so callers can log and go on.
#ifndef COMMON_LOG_H
#define COMMON_LOG_H

#include <hilog/log.h>

namespace kestrel {

inline constexpr const char* kLogTag = "JS_RUNTIME";
inline constexpr unsigned int kLogDomain = 0;

// Kernel id of the calling thread.
int threadId();

// Writes the failure line for a call that returned status; true when status is 0.
bool checkStatus(int status, const char* callText, const char* file, int line);

// The same at another HiLog level.
bool checkStatusAt(LogLevel level, int status, const char* callText, const char* file, int line);

// The same for a call that runs script code: the status 10 (JSVM_PENDING_EXCEPTION,
// napi_pending_exception) is then the script's own exception, which the caller hands
// on (to a promise, to the calling script, or in a line of its own), so its failure line
// is written at info level; any other status at error level.
bool checkScriptStatus(int status, const char* callText, const char* file, int line);

}  // namespace kestrel

#define KESTREL_LOG(fmt, ...)                                                          \
    ((void)OH_LOG_Print(LOG_APP, LOG_ERROR, ::kestrel::kLogDomain, ::kestrel::kLogTag, \
                        "[OrvoAppRuntime][%{public}d] " fmt, ::kestrel::threadId(), ##__VA_ARGS__))

// KESTREL_LOG at another HiLog level (LOG_DEBUG .. LOG_FATAL): the lines a script writes
// with console keep the level of the console method.
#define KESTREL_LOG_AT(level, fmt, ...)                                              \
    ((void)OH_LOG_Print(LOG_APP, (level), ::kestrel::kLogDomain, ::kestrel::kLogTag, \
                        "[OrvoAppRuntime][%{public}d] " fmt, ::kestrel::threadId(), ##__VA_ARGS__))

// The prefixed form at level info, for what happened as the app asked rather than a
// failure (a script cut short because its app destroyed the runtime).
#define KESTREL_LOG_INFO(fmt, ...) KESTREL_LOG_AT(LOG_INFO, fmt, ##__VA_ARGS__)

// A message without the common prefix, in the format "%{public}s".
#define KESTREL_LOG_BARE(message) \
    ((void)OH_LOG_Print(LOG_APP, LOG_ERROR, ::kestrel::kLogDomain, ::kestrel::kLogTag, "%{public}s", (message)))

#define KESTREL_CALL(call) ::kestrel::checkStatus(static_cast<int>(call), #call, __FILE__, __LINE__)

// KESTREL_CALL for a call that runs script code (checkScriptStatus).
#define KESTREL_SCRIPT_CALL(call) ::kestrel::checkScriptStatus(static_cast<int>(call), #call, __FILE__, __LINE__)

#endif
