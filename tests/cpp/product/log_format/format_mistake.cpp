// A format whose conversion does not match its argument: under clang this must not
// compile (tests/cpp/product/log_format/CMakeLists.txt expects the error).
#include <hilog/log.h>

void logName(const char* name) {
    OH_LOG_Print(LOG_APP, LOG_ERROR, 0, "JS_RUNTIME", "runtime %{public}d", name);
}
