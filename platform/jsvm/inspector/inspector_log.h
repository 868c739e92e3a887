// The inspector's own log lines, written through HiLog like every other log line of
// the app, with the tag "JSVM". Messages name "JSVM inspector:" first; every
// conversion is "{public}" (an address or a port is no secret, and a line that hides
// them helps nobody).
#ifndef JSVM_INSPECTOR_INSPECTOR_LOG_H
#define JSVM_INSPECTOR_INSPECTOR_LOG_H

#include <hilog/log.h>

namespace jsvm::inspector {
inline constexpr unsigned int kLogDomain = 0xD003F00;
inline constexpr const char* kLogTag = "JSVM";
}  // namespace jsvm::inspector

#define JSVM_INSPECTOR_LOG(level, fmt, ...)                                                          \
    ((void)OH_LOG_Print(LOG_APP, (level), ::jsvm::inspector::kLogDomain, ::jsvm::inspector::kLogTag, \
                        "JSVM inspector: " fmt, ##__VA_ARGS__))

#endif
