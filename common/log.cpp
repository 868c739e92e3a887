/*
 * Turns a call's status into a true/false answer and, for a non-zero status, one HiLog line. The
 * three check functions differ only in the level they hand to writeStatus, which stamps the line
 * with threadId().
 */
#include "common/log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrel {

int threadId() {
#if defined(__OHOS__)
    return static_cast<int>(pthread_gettid_np(pthread_self()));
#else
    // Asked of the kernel once per thread and kept, so later log lines from that thread need no
    // system call.
    thread_local const int tid = static_cast<int>(::syscall(SYS_gettid));
    return tid;
#endif
}

namespace {

constexpr int kPendingExceptionStatus = 10;

bool writeStatus(LogLevel level, int status, const char* callText, const char* file, int line) {
    if (status == 0) {
        return true;
    }
    OH_LOG_Print(LOG_APP, level, kLogDomain, kLogTag,
                 "[OrvoAppRuntime][%{public}d] %{public}d <- %{public}s at %{public}s:%{public}d", threadId(), status,
                 callText, file, line);
    return false;
}

}  // namespace

bool checkStatus(int status, const char* callText, const char* file, int line) {
    return writeStatus(LOG_ERROR, status, callText, file, line);
}

bool checkStatusAt(LogLevel level, int status, const char* callText, const char* file, int line) {
    return writeStatus(level, status, callText, file, line);
}

bool checkScriptStatus(int status, const char* callText, const char* file, int line) {
    // Status 10 changes only the level: the result is still false.
    return writeStatus(status == kPendingExceptionStatus ? LOG_INFO : LOG_ERROR, status, callText, file, line);
}

}  // namespace kestrel
