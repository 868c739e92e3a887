// The entries of a zip archive as its central directory and local headers declare
// them: names and attributes, read without decompressing anything. Every offset and
// length the archive states is checked against the file before it is followed, so a
// hostile archive can make the reader refuse it, never read outside it or loop.
#ifndef EXTRACTNOW_ZIP_LISTING_H
#define EXTRACTNOW_ZIP_LISTING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace extractnow {

// The bytes of an archive, read at offsets.
class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    virtual uint64_t size() const = 0;
    // Fills out with length bytes from offset; false when they are not all there.
    virtual bool read(uint64_t offset, size_t length, std::string& out) const = 0;
};

// An archive held in memory.
class MemoryBytes : public ArchiveBytes {
public:
    explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, size_t length, std::string& out) const override;

private:
    std::string bytes_;
};

// An archive file, read through an open descriptor (owned by the caller).
class FileBytes : public ArchiveBytes {
public:
    FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, size_t length, std::string& out) const override;

private:
    int fd_;
    uint64_t size_;
};

struct ZipEntry {
    // The name in the central directory, byte for byte; the local header's is the same.
    std::string name;
    // Names a reader may take instead (Info-ZIP Unicode Path extra fields).
    std::vector<std::string> otherNames;
    // Unix modes the entry declares (external attributes of the central directory,
    // and of an Info-ZIP "xl" extra field of the local header).
    std::vector<uint32_t> modes;
    // A PKWARE Unix extra field carries a link target or device numbers.
    bool unixExtraData = false;
};

struct ZipListing {
    // Empty when the archive was read whole; otherwise why it was refused.
    std::string problem;
    std::vector<ZipEntry> entries;
};

// Reads the end record, the central directory and every local header. ZIP64
// archives (over 4 GiB or 65535 entries) and archives split over several files are
// refused; so are archives whose records contradict each other or leave room for
// entries the central directory does not list.
ZipListing readZipListing(const ArchiveBytes& bytes);

}  // namespace extractnow

#endif
