// The two log forms of libkestrel, both through HiLog with log type application,
// level error, domain 0 and tag "JS_RUNTIME":
//  - KESTREL_LOG: "[OrvoAppRuntime][<thread id>] " + message; the message's own
//    placeholders take the arguments after the thread id.
//  - KESTREL_CALL: runs a Node-API, JSVM-API or libuv call, and when its status is
//    not 0 writes "[OrvoAppRuntime][<tid>] <status> <- <call as written> at <file>:<line>".
//    Evaluates to true when the call succeeded, so callers can log and go on.
#ifndef KESTREL_BRIDGE_LOG_H
#define KESTREL_BRIDGE_LOG_H

#include <hilog/log.h>

namespace kestrel {

inline constexpr const char* kLogTag = "JS_RUNTIME";
inline constexpr unsigned int kLogDomain = 0;

// Kernel id of the calling thread.
int threadId();

// Writes the failure line for a call that returned status; true when status is 0.
bool checkStatus(int status, const char* callText, const char* file, int line);

}  // namespace kestrel

#define KESTREL_LOG(fmt, ...)                                                          \
    ((void)OH_LOG_Print(LOG_APP, LOG_ERROR, ::kestrel::kLogDomain, ::kestrel::kLogTag, \
                        "[OrvoAppRuntime][%{public}d] " fmt, ::kestrel::threadId(), ##__VA_ARGS__))

// The prefixed form at level info, for what happened as the app asked rather than a
// failure (a script cut short because its app destroyed the runtime).
#define KESTREL_LOG_INFO(fmt, ...)                                                    \
    ((void)OH_LOG_Print(LOG_APP, LOG_INFO, ::kestrel::kLogDomain, ::kestrel::kLogTag, \
                        "[OrvoAppRuntime][%{public}d] " fmt, ::kestrel::threadId(), ##__VA_ARGS__))

// A message without the common prefix, in the format "%{public}s".
#define KESTREL_LOG_BARE(message) \
    ((void)OH_LOG_Print(LOG_APP, LOG_ERROR, ::kestrel::kLogDomain, ::kestrel::kLogTag, "%{public}s", (message)))

#define KESTREL_CALL(call) ::kestrel::checkStatus(static_cast<int>(call), #call, __FILE__, __LINE__)

#endif
