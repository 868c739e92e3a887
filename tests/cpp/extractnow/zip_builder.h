// Small zip archives built byte by byte, stored (uncompressed) entries only, with a
// knob for each field a hostile archive could set against its reader.
#ifndef TESTS_EXTRACTNOW_ZIP_BUILDER_H
#define TESTS_EXTRACTNOW_ZIP_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

struct Entry {
    std::string name;
    std::string data;
    std::optional<std::string> localName;  // the local header's name, when it differs
    uint32_t mode = 0100644;               // Unix mode, in the external attributes
    uint16_t flags = 0;
    uint16_t method = 0;
    std::string centralExtra;
    std::string localExtra;
    std::optional<uint32_t> localOffset;     // the central header's, when it lies
    std::optional<uint32_t> localSize;       // the local header's sizes, when they differ
    std::string gapBefore;                   // bytes before the local header
};

struct End {
    std::string comment;
    std::optional<uint16_t> entries;     // both counts
    std::optional<uint16_t> disk;
    std::optional<uint32_t> centralOffset;
    std::optional<uint32_t> centralSize;
    std::string beforeEnd;               // bytes between the central directory and the end record
    std::string afterEnd;                // bytes after the comment
};

inline void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// An extra field: id, length, data.
inline std::string extra(uint16_t id, const std::string& data) {
    std::string out;
    put16(out, id);
    put16(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

inline std::string zip(const std::vector<Entry>& entries, const End& end = {}) {
    std::string out;
    std::vector<uint32_t> offsets;
    for (const Entry& e : entries) {
        out += e.gapBefore;
        offsets.push_back(static_cast<uint32_t>(out.size()));
        const std::string& localName = e.localName ? *e.localName : e.name;
        const uint32_t size = e.localSize ? *e.localSize : static_cast<uint32_t>(e.data.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, 0);  // time and date
        put32(out, 0);  // CRC-32: not checked without decompression
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<uint32_t>(localName.size()));
        put16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += localName + e.localExtra + e.data;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        put32(out, 0x02014b50);
        put16(out, 3 << 8 | 20);  // made on Unix
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, 0);
        put32(out, 0);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, static_cast<uint32_t>(e.data.size()));
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, static_cast<uint32_t>(e.centralExtra.size()));
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, e.mode << 16);
        put32(out, e.localOffset ? *e.localOffset : offsets[i]);
        out += e.name + e.centralExtra;
    }
    const uint32_t centralSize = static_cast<uint32_t>(out.size()) - centralOffset;
    out += end.beforeEnd;
    put32(out, 0x06054b50);
    put16(out, end.disk ? *end.disk : 0);
    put16(out, 0);
    const uint16_t count = end.entries ? *end.entries : static_cast<uint16_t>(entries.size());
    put16(out, count);
    put16(out, count);
    put32(out, end.centralSize ? *end.centralSize : centralSize);
    put32(out, end.centralOffset ? *end.centralOffset : centralOffset);
    put16(out, static_cast<uint32_t>(end.comment.size()));
    out += end.comment + end.afterEnd;
    return out;
}

}  // namespace ziptest

#endif
