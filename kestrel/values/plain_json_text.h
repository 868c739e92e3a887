// The JSON text a script engine's JSON.stringify wrote for a plain value, made ready to
// cross: engine-free, so the unit tests reach it alone.
#ifndef KESTREL_VALUES_PLAIN_JSON_TEXT_H
#define KESTREL_VALUES_PLAIN_JSON_TEXT_H

#include <string>

// JSON.stringify writes a lone surrogate (a UTF-16 unit U+D800 to U+DFFF without its
// pair) as a \uXXXX escape; a string read piece by piece carries each one as U+FFFD.
// Rewrites each such escape to \ufffd in place (the same length), so that the parsed
// copy is what the piece-by-piece copy would be. An escaped backslash ("\\") is skipped
// whole, so the text \\ud800 (a backslash, then "ud800") is left alone.
void replaceLoneSurrogateEscapes(std::string& text);

#endif
