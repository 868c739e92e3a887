/*
 * Decides whether an archive may be unpacked into a target folder. The file is opened once, and
 * its type, size and listing all come from that descriptor. Entries are then checked in order, and
 * the first objection is logged and refuses the whole archive.
 */
#include "archive_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "entry_rules.h"
#include "zip_listing.h"

namespace extractnow {

namespace {

// Closes its descriptor on every return path. Copying is deleted because a second owner would
// close the same number again, by then perhaps another file's.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool archiveMayBeExtracted(const std::string& zipFilePath, const std::string& targetPath) {
    // O_NONBLOCK: a FIFO must not block the caller; it is refused below.
    FileDescriptor file(::open(zipFilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        // Saved first, since the logging calls may change errno.
        const int error = errno;
        KESTREL_LOG("NT:ExtractNow cannot open the archive: %{public}s", std::strerror(error));
        return false;
    }
    struct stat st;
    // st is filled only when fstat succeeds, so that test must come first.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KESTREL_LOG("NT:ExtractNow the archive is not a regular file");
        return false;
    }
    const ZipListing listing = readZipListing(FileBytes(file.get(), static_cast<uint64_t>(st.st_size)));
    if (!listing.problem.empty()) {
        KESTREL_LOG("NT:ExtractNow refused the archive: %{public}s", listing.problem.c_str());
        return false;
    }
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const ZipEntry& entry = listing.entries[i];
        const char* why = entryRefusal(entry);
        // The target is consulted only for an entry that passed on its own, so why holds the first
        // reason found.
        if (why == nullptr) {
            why = targetRefusal(targetPath, entry.name);
        }
        if (why != nullptr) {
            // The entry's number, not its name: the name is the archive's, and may be
            // built to mislead whoever reads the log.
            KESTREL_LOG("NT:ExtractNow refused entry %{public}u of the archive: %{public}s",
                        static_cast<unsigned>(i + 1), why);
            return false;
        }
    }
    // A listing with neither a problem nor entries also ends here.
    return true;
}

}  // namespace extractnow
