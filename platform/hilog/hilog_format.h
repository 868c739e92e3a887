// Turns a HiLog format string and its arguments into plain text.
#ifndef PLATFORM_HILOG_FORMAT_H
#define PLATFORM_HILOG_FORMAT_H

#include <cstdarg>
#include <string>

namespace hilog {

// Expands every conversion of fmt, consuming one argument each (two or three where a
// width or precision is given as '*'). "{public}" prints the value; "{private}" and a
// conversion without a flag print "<private>".
std::string formatMessage(const char* fmt, va_list args);

}  // namespace hilog

#endif
