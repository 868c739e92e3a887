// Reading a string's UTF-8 bytes through an engine's "write UTF-8 into a buffer" call
// (napi_get_value_string_utf8, OH_JSVM_GetValueStringUtf8), which both engines shape alike:
// with no buffer it reports the byte length; with one it writes what fits, never more
// than the buffer size less one, and reports the bytes written.
#ifndef KESTREL_VALUES_UTF8_READ_H
#define KESTREL_VALUES_UTF8_READ_H

#include <cstddef>
#include <string>

// write(buffer, size, &written) makes one engine call and returns whether it succeeded
// (having logged a failure). Short strings, the usual property names and values, take
// one call into a stack buffer; a string that may not have fitted is read again whole,
// its length first. A UTF-8 character is at most 4 bytes, so a write that left 4 or more
// bytes of the buffer unused cannot have stopped short. A failed first call reads as the
// empty string.
//
// allow(bytes) is asked with the string's byte length before anything is copied out of
// the stack buffer or memory is taken for it; when it says no, the string reads as empty
// (so a long string costs no memory when its bytes would be refused anyway).
template <typename WriteUtf8, typename Allow>
std::string readUtf8(WriteUtf8 write, Allow allow) {
    char small[192];
    size_t size = 0;
    if (!write(small, sizeof small, &size)) {
        return std::string();
    }
    if (size + 4 < sizeof small) {
        return allow(size) ? std::string(small, size) : std::string();
    }
    size = 0;
    if (!write(nullptr, 0, &size) || !allow(size)) {
        return std::string();
    }
    std::string result(size + 1, '\0');
    if (!write(&result[0], size + 1, &size)) {
        size = 0;
    }
    result.resize(size);
    return result;
}

template <typename WriteUtf8>
std::string readUtf8(WriteUtf8 write) {
    return readUtf8(write, [](size_t) { return true; });
}

#endif
