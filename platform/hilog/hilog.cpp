// OH_LOG_Print on Linux: one line per call on stderr, and appended to the file that
// KESTREL_LOG_FILE names when it is set. A line reads
//   E 00000/JS_RUNTIME: <message>
// with the level letter, the domain in hex and the tag.
#include <hilog/log.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hilog_format.h"

namespace {

char levelLetter(LogLevel level) {
    switch (level) {
        case LOG_DEBUG:
            return 'D';
        case LOG_INFO:
            return 'I';
        case LOG_WARN:
            return 'W';
        case LOG_ERROR:
            return 'E';
        case LOG_FATAL:
            return 'F';
    }
    return '?';
}

// One write(2) per line on an O_APPEND descriptor, so lines of several threads or
// processes never interleave.
void writeAll(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int OH_LOG_Print(LogType type, LogLevel level, unsigned int domain, const char* tag, const char* fmt, ...) {
    (void)type;
    va_list args;
    va_start(args, fmt);
    std::string message = hilog::formatMessage(fmt, args);
    va_end(args);

    char head[64];
    std::snprintf(head, sizeof head, "%c %05X/", levelLetter(level), domain & 0xFFFFFu);
    std::string line = head;
    line += tag != nullptr ? tag : "";
    line += ": ";
    line += message;
    line += '\n';

    writeAll(STDERR_FILENO, line);
    const char* path = std::getenv("KESTREL_LOG_FILE");
    if (path != nullptr && *path != '\0') {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeAll(fd, line);
            ::close(fd);
        }
    }
    return static_cast<int>(message.size());
}
