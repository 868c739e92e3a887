#include "zip_listing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace extractnow {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kMethodStored = 0;

constexpr uint16_t kExtraPkwareUnix = 0x000d;
constexpr uint16_t kExtraInfoZipXl = 0x6c78;
constexpr uint16_t kExtraUnicodePath = 0x7075;

uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

// True when [offset, offset + length) lies within [0, limit).
bool within(uint64_t offset, uint64_t length, uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

// The extra fields of a header. Fields the check does not need are skipped; a
// field that overruns the block makes it malformed. A local header may end in
// fewer than four bytes of padding (alignment tools add it).
bool readExtras(const std::string& block, bool local, ZipEntry& entry) {
    size_t at = 0;
    while (block.size() - at >= 4) {
        const uint16_t id = le16(block, at);
        const size_t length = le16(block, at + 2);
        at += 4;
        if (length > block.size() - at) {
            return false;
        }
        const std::string data = block.substr(at, length);
        at += length;
        if (id == kExtraUnicodePath) {
            // version (1), CRC-32 of the header's name (4), then the name.
            if (data.size() >= 5) {
                entry.otherNames.push_back(data.substr(5));
            }
        } else if (id == kExtraPkwareUnix) {
            // atime, mtime (4 each), uid, gid (2 each), then a link target or device.
            if (data.size() > 12) {
                entry.unixExtraData = true;
            }
        } else if (id == kExtraInfoZipXl && local) {
            // A bitmap (continued while its top bit is set), then the fields it names:
            // version made by (2), internal (2) and external (4) attributes.
            size_t p = 0;
            if (data.empty()) {
                return false;
            }
            const uint8_t bitmap = static_cast<uint8_t>(data[p]);
            uint8_t last = bitmap;
            ++p;
            while ((last & 0x80) != 0) {
                if (p >= data.size()) {
                    return false;
                }
                last = static_cast<uint8_t>(data[p++]);
            }
            if ((bitmap & 1) != 0) {
                p += 2;
            }
            if ((bitmap & 2) != 0) {
                p += 2;
            }
            if ((bitmap & 4) != 0) {
                if (p > data.size() || data.size() - p < 4) {
                    return false;
                }
                entry.modes.push_back(le32(data, p) >> 16);
            }
        }
    }
    return local || at == block.size();
}

struct Span {
    uint64_t begin;
    uint64_t end;
};

class ListingReader {
public:
    explicit ListingReader(const ArchiveBytes& bytes) : bytes_(bytes) {}

    ZipListing read() {
        ZipListing listing;
        listing.problem = readAll(listing.entries);
        if (!listing.problem.empty()) {
            listing.entries.clear();
        }
        return listing;
    }

private:
    std::string readAll(std::vector<ZipEntry>& entries) {
        const uint64_t size = bytes_.size();
        if (size < kEndSize) {
            return "too short for a zip archive";
        }
        // The end record sits in the last 22 + 65535 bytes. The last signature there
        // must be a record whose comment ends the file exactly: another one inside the
        // comment, or bytes after it, would let readers disagree on which one counts.
        const size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment));
        const uint64_t tailStart = size - tailLength;
        std::string tail;
        if (!bytes_.read(tailStart, tailLength, tail)) {
            return "cannot read the end of the file";
        }
        size_t end = tailLength - kEndSize + 1;
        bool found = false;
        while (end-- > 0) {
            if (le32(tail, end) == kEndSignature) {
                found = true;
                break;
            }
        }
        if (!found) {
            return "no end of central directory record";
        }
        if (end + kEndSize + le16(tail, end + 20) != tailLength) {
            return "the end record's comment does not end the file";
        }
        // An earlier record whose comment (holding the later one) ends the file too
        // would be as good a choice for a reader that searches another way.
        for (size_t other = end; other-- > 0;) {
            if (le32(tail, other) == kEndSignature && other + kEndSize + le16(tail, other + 20) == tailLength) {
                return "two end records";
            }
        }
        const uint64_t endOffset = tailStart + end;
        const uint16_t disk = le16(tail, end + 4);
        const uint16_t centralDisk = le16(tail, end + 6);
        const uint16_t entriesHere = le16(tail, end + 8);
        const uint16_t entriesTotal = le16(tail, end + 10);
        const uint32_t centralSize = le32(tail, end + 12);
        const uint32_t centralOffset = le32(tail, end + 16);
        if (entriesTotal == 0xffff || centralSize == 0xffffffff || centralOffset == 0xffffffff) {
            return "a ZIP64 archive";
        }
        if (endOffset >= kZip64LocatorSize) {
            std::string locator;
            if (!bytes_.read(endOffset - kZip64LocatorSize, 4, locator)) {
                return "cannot read before the end record";
            }
            if (le32(locator, 0) == kZip64LocatorSignature) {
                return "a ZIP64 archive";
            }
        }
        if (disk != 0 || centralDisk != 0 || entriesHere != entriesTotal) {
            return "an archive split over several files";
        }
        // The central directory ends where the end record starts: no data before the
        // archive, none between its records.
        if (static_cast<uint64_t>(centralOffset) + centralSize != endOffset) {
            return "the central directory does not end at the end record";
        }
        if (static_cast<uint64_t>(entriesTotal) * kCentralSize > centralSize) {
            return "more entries than the central directory holds";
        }
        centralStart_ = centralOffset;
        entries.reserve(entriesTotal);
        std::vector<Span> spans;
        spans.reserve(entriesTotal);
        uint64_t at = centralOffset;
        for (size_t i = 0; i < entriesTotal; ++i) {
            ZipEntry entry;
            Span span{};
            std::string problem = readCentral(at, endOffset, entry, span);
            if (problem.empty()) {
                problem = readLocal(span, entry);
            }
            if (!problem.empty()) {
                return "entry " + std::to_string(i + 1) + ": " + problem;
            }
            entries.push_back(std::move(entry));
            spans.push_back(span);
        }
        if (at != endOffset) {
            return "the central directory holds more than its entries";
        }
        return checkTiling(spans);
    }

    // Reads the central header at `at` (moved past it).
    std::string readCentral(uint64_t& at, uint64_t limit, ZipEntry& entry, Span& span) {
        std::string header;
        if (!within(at, kCentralSize, limit) || !bytes_.read(at, kCentralSize, header)) {
            return "its central header overruns the central directory";
        }
        if (le32(header, 0) != kCentralSignature) {
            return "no central header signature";
        }
        flags_ = le16(header, 8);
        method_ = le16(header, 10);
        crc_ = le32(header, 16);
        compressedSize_ = le32(header, 20);
        uncompressedSize_ = le32(header, 24);
        const size_t nameLength = le16(header, 28);
        const size_t extraLength = le16(header, 30);
        const size_t commentLength = le16(header, 32);
        const uint16_t startDisk = le16(header, 34);
        const uint32_t external = le32(header, 38);
        const uint32_t localOffset = le32(header, 42);
        if (compressedSize_ == 0xffffffff || uncompressedSize_ == 0xffffffff || localOffset == 0xffffffff ||
            startDisk == 0xffff) {
            return "a ZIP64 entry";
        }
        if (startDisk != 0) {
            return "an entry on another disk";
        }
        const uint64_t variable = nameLength + extraLength + commentLength;
        if (!within(at + kCentralSize, variable, limit)) {
            return "its central header overruns the central directory";
        }
        std::string nameAndExtra;
        if (!bytes_.read(at + kCentralSize, nameLength + extraLength, nameAndExtra)) {
            return "cannot read its central header";
        }
        entry.name = nameAndExtra.substr(0, nameLength);
        entry.modes.push_back(external >> 16);
        if (!readExtras(nameAndExtra.substr(nameLength), false, entry)) {
            return "a malformed extra field in its central header";
        }
        at += kCentralSize + variable;
        span.begin = localOffset;
        return {};
    }

    // Reads the local header the central one points to; span receives the bytes
    // the entry takes before the central directory.
    std::string readLocal(Span& span, ZipEntry& entry) {
        std::string header;
        if (!within(span.begin, kLocalSize, centralStart_) || !bytes_.read(span.begin, kLocalSize, header)) {
            return "its local header overruns the entries' area";
        }
        if (le32(header, 0) != kLocalSignature) {
            return "no local header signature";
        }
        const uint16_t flags = le16(header, 6);
        const uint16_t method = le16(header, 8);
        const size_t nameLength = le16(header, 26);
        const size_t extraLength = le16(header, 28);
        if (method != method_ || (flags & kFlagDataDescriptor) != (flags_ & kFlagDataDescriptor)) {
            return "its local header's method or flags differ from its central header's";
        }
        if ((flags & kFlagDataDescriptor) == 0) {
            if (le32(header, 14) != crc_ || le32(header, 18) != compressedSize_ || le32(header, 22) != uncompressedSize_) {
                return "its local header's sizes differ from its central header's";
            }
        } else if (method == kMethodStored && compressedSize_ != 0) {
            // A reader that streams finds its end by searching the data for a
            // descriptor, which a stored file can fake. An empty one (a folder, an
            // empty file, as zip writes them to a pipe) has no data to search.
            return "a stored entry whose size follows its data";
        }
        const uint64_t dataStart = span.begin + kLocalSize + nameLength + extraLength;
        if (!within(span.begin + kLocalSize, nameLength + extraLength, centralStart_) ||
            !within(dataStart, compressedSize_, centralStart_)) {
            return "its data overruns the entries' area";
        }
        std::string nameAndExtra;
        if (!bytes_.read(span.begin + kLocalSize, nameLength + extraLength, nameAndExtra)) {
            return "cannot read its local header";
        }
        if (nameAndExtra.compare(0, nameLength, entry.name) != 0 || nameLength != entry.name.size()) {
            return "its local header names another file than its central header";
        }
        if (!readExtras(nameAndExtra.substr(nameLength), true, entry)) {
            return "a malformed extra field in its local header";
        }
        span.end = dataStart + compressedSize_;
        return {};
    }

    // The entries, in file order, must not overlap and must leave no gap where a
    // local header could hide from the central directory; a gap of less than a
    // header's size holds at most a data descriptor.
    std::string checkTiling(std::vector<Span>& spans) const {
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
        uint64_t previousEnd = 0;
        for (const Span& span : spans) {
            if (span.begin < previousEnd) {
                return "two entries overlap";
            }
            if (span.begin - previousEnd >= kLocalSize) {
                return "bytes between entries that the central directory does not list";
            }
            previousEnd = span.end;
        }
        if (centralStart_ < previousEnd || centralStart_ - previousEnd >= kLocalSize) {
            return "bytes between entries that the central directory does not list";
        }
        return {};
    }

    const ArchiveBytes& bytes_;
    uint64_t centralStart_ = 0;
    // The central header being read, for its local header to be compared with.
    uint16_t flags_ = 0;
    uint16_t method_ = 0;
    uint32_t crc_ = 0;
    uint32_t compressedSize_ = 0;
    uint32_t uncompressedSize_ = 0;
};

}  // namespace

bool MemoryBytes::read(uint64_t offset, size_t length, std::string& out) const {
    if (!within(offset, length, bytes_.size())) {
        return false;
    }
    out.assign(bytes_, static_cast<size_t>(offset), length);
    return true;
}

bool FileBytes::read(uint64_t offset, size_t length, std::string& out) const {
    if (!within(offset, length, size_)) {
        return false;
    }
    out.assign(length, '\0');
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, &out[done], length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;  // an error, or the file shrank under the reader
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

ZipListing readZipListing(const ArchiveBytes& bytes) {
    try {
        return ListingReader(bytes).read();
    } catch (const std::bad_alloc&) {
        ZipListing listing;
        listing.problem = "out of memory";
        return listing;
    }
}

}  // namespace extractnow
