// The byte-level rules of the text globals scripts get (TextDecoder, atob, btoa), free of
// any engine so that they can be checked alone: UTF-8 decoding as the Encoding Standard
// defines it, and base64 as the HTML standard's atob and btoa use it.
#ifndef KESTREL_SERVICES_TEXT_CODEC_H
#define KESTREL_SERVICES_TEXT_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace textcodec {

// Decodes UTF-8 bytes into well-formed UTF-8: each maximal ill-formed subsequence becomes
// U+FFFD, or, when fatal, decoding stops and returns false. A leading byte order mark is
// dropped unless ignoreBOM.
bool decodeUtf8(const uint8_t* bytes, size_t size, bool fatal, bool ignoreBOM, std::string& out);

// How many UTF-16 code units decodeUtf8 makes of the bytes at least: every byte that is
// no continuation byte starts one (a character, or a U+FFFD), less a dropped byte order
// mark. Never more than size.
size_t decodedUnitsAtLeast(const uint8_t* bytes, size_t size, bool ignoreBOM);

// The length of base64Encode's text for that many bytes.
inline uint64_t base64Length(uint64_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// The code points of well-formed UTF-8 text, each below 0x100, as bytes; false when one
// is not (btoa's "InvalidCharacterError").
bool latin1FromUtf8(const std::string& text, std::string& out);

// The bytes as text, each byte one code point (U+0000 to U+00FF), in UTF-8.
std::string utf8FromLatin1(const std::string& bytes);

std::string base64Encode(const std::string& bytes);

// The forgiving base64 decode: ASCII whitespace is skipped, padding is optional; false
// for anything else that is not base64 (atob's "InvalidCharacterError").
bool base64Decode(const std::string& text, std::string& out);

}  // namespace textcodec

#endif
