// Text from outside the library (what a script writes or throws) as one log line carries
// it: a reader must be able to tell whose line it is, so the text can neither start a
// line of its own nor hide part of itself. Line breaks (LF, CR, NEL, U+2028, U+2029) and
// every other control character (NUL, ESC, DEL, C1) become escapes in the form a
// JavaScript string literal uses ("\n", "\r", "\t", "\x1b", "\u2028"); the rest of the
// text stays as it is. The text is UTF-8 and stays valid UTF-8.
#ifndef COMMON_LOG_TEXT_H
#define COMMON_LOG_TEXT_H

#include <string>

namespace kestrel {

std::string oneLine(const std::string& text);

}  // namespace kestrel

#endif
