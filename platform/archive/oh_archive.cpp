// liboharchive on Linux: the zip reader of the platform's archive library, on
// libarchive. Entries are written with archive_write_disk under its secure options;
// see placeEntry for how entry names are put under the target directory.
//
// Built with OH_ARCHIVE_CHECKS_NOTHING, it is the library a caller must not rely on:
// entry names are joined to the target as they come (an absolute one taken as is),
// and libarchive writes them without its secure options, following links and "..".
// The platform's library documents no checks on entry names; the tests load this
// build to show that callers make their own.
#include <archive/oh_archive.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#define OH_ARCHIVE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Non-zero statuses, told apart for whoever debugs a failed extraction.
enum Status : int32_t {
    kOk = 0,
    kBadArgument = 1,
    kUnknownReader = 2,
    kReaderUsed = 3,
    kTargetUnusable = 4,
    kReadFailed = 5,
    kEntryRefused = 6,
    kWriteFailed = 7,
    kCloseFailed = 8,
    kInternalError = 9,
};

// libarchive converts entry names to the charset of the calling thread's locale,
// and in the "C" locale a UTF-8 name fails that conversion. File names go to the
// file system as UTF-8 bytes, so the thread works in C.UTF-8 while it is inside
// this library: uselocale changes this thread only, setlocale would change all.
class Utf8Locale {
public:
    Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (locale_ != static_cast<locale_t>(0)) {
            previous_ = uselocale(locale_);
        }
    }
    ~Utf8Locale() {
        if (locale_ == static_cast<locale_t>(0)) {
            return;
        }
        if (previous_ != static_cast<locale_t>(0)) {
            uselocale(previous_);
        }
        freelocale(locale_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(0);
};

struct Reader {
    // Held for a whole extraction; Close takes it too, so it waits for a running
    // extraction instead of freeing the archive under it.
    std::mutex mutex;
    struct archive* archive = nullptr;  // null once closed
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool extracted = false;

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { release(); }

    // Frees the archive and the file; ARCHIVE_OK when both went well.
    int release() {
        int status = ARCHIVE_OK;
        if (archive != nullptr) {
            status = archive_read_free(archive);
            archive = nullptr;
        }
        if (fd >= 0) {
            if (::close(fd) != 0) {
                status = ARCHIVE_FATAL;
            }
            fd = -1;
        }
        return status;
    }
};

// Handles are tokens from a counter, not addresses. A closed handle stays unknown
// for good, so closing it again (or extracting with it) finds nothing instead of
// reaching freed memory or a newer reader that happens to sit at the same address.
// A reader is shared: an extraction keeps it alive while Close drops the token.
class Registry {
public:
    void* add(std::shared_ptr<Reader> reader) {
        std::lock_guard<std::mutex> lock(mutex_);
        uintptr_t token = next_++;
        readers_.emplace(token, std::move(reader));
        return reinterpret_cast<void*>(token);
    }

    std::shared_ptr<Reader> find(void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = readers_.find(reinterpret_cast<uintptr_t>(handle));
        return it == readers_.end() ? nullptr : it->second;
    }

    std::shared_ptr<Reader> remove(void* handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = readers_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == readers_.end()) {
            return nullptr;
        }
        std::shared_ptr<Reader> reader = std::move(it->second);
        readers_.erase(it);
        return reader;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::shared_ptr<Reader>> readers_;
    uintptr_t next_ = 1;  // 0 would read as a null handle
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// libarchive learns the umask by setting it to 0 and back, in archive_write_disk_new
// and in every archive_write_header. Two threads doing that at once can leave the
// process with umask 0 for good, so extractions take turns there.
std::mutex& umaskMutex() {
    static std::mutex mutex;
    return mutex;
}

struct WriteDiskFree {
    void operator()(struct archive* disk) const { archive_write_free(disk); }
};
using WriteDisk = std::unique_ptr<struct archive, WriteDiskFree>;

#ifdef OH_ARCHIVE_CHECKS_NOTHING
bool placeEntry(struct archive_entry* entry, const std::string& base) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) {
        return false;
    }
    if (name[0] != '/') {
        archive_entry_copy_pathname(entry, (base + '/' + name).c_str());
    }
    return true;
}
constexpr int kWriteOptions = ARCHIVE_EXTRACT_TIME;
#else
// True when every component of name is empty or ".".
bool namesTarget(const char* name) {
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/') {
            continue;
        }
        if (p[0] == '.' && (p[1] == '/' || p[1] == '\0')) {
            continue;
        }
        return false;
    }
    return true;
}

// Entry names are made relative to the target by prefixing its canonical path,
// never by chdir, which would move every thread of the process. The prefix keeps
// libarchive's checks meaningful:
// - it is canonical (realpath), so it holds no symbolic link and no "..": the
//   SECURE_SYMLINKS walk over the whole path can only meet links inside the
//   target, and refuses them whether they point in or out; NODOTDOT sees only
//   the entry's own "..";
// - it is absolute, so SECURE_NOABSOLUTEPATHS cannot be applied to the joined
//   path. An absolute entry name is refused here instead: prefixed, it would be
//   quietly re-rooted rather than refused;
// - a name that is the target itself ("", ".", "./") would let a file entry
//   replace an empty target directory, which libarchive, seeing "/target", takes
//   for an ordinary existing directory;
// - a joined path of PATH_MAX or more would make libarchive chdir down the tree
//   to shorten it, moving every thread's working directory; such a path cannot
//   be opened anyway.
// Zip has no hard links and no device files: anything but a file, a directory or
// a symbolic link is refused rather than made.
constexpr int kWriteOptions = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_TIME;

bool placeEntry(struct archive_entry* entry, const std::string& base) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || name[0] == '/') {
        return false;
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
        return false;
    }
    if (archive_entry_hardlink(entry) != nullptr) {
        return false;
    }
    if (type != AE_IFDIR && namesTarget(name)) {
        return false;
    }
    std::string path = base;
    path += '/';
    path += name;
    if (path.size() >= PATH_MAX) {
        return false;
    }
    archive_entry_copy_pathname(entry, path.c_str());
    return true;
}
#endif

// Creates the target when missing; base receives its canonical path.
bool prepareTarget(const char* targetDir, std::string& base) {
    std::error_code error;
    std::filesystem::create_directories(targetDir, error);
    if (error) {
        return false;
    }
    char* real = realpath(targetDir, nullptr);
    if (real == nullptr) {
        return false;
    }
    base = real;
    free(real);
    struct stat st;
    return ::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t copyData(struct archive* in, struct archive* disk) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) {
            return kOk;
        }
        // A warning on the read side is damage (a bad checksum, say): the
        // extracted file would not be the one the archive holds.
        if (r != ARCHIVE_OK) {
            return kReadFailed;
        }
        if (archive_write_data_block(disk, block, size, offset) != ARCHIVE_OK) {
            return kWriteFailed;
        }
    }
}

// The reader's lock is held.
int32_t extractAll(Reader& reader, const char* targetDir) {
    std::string base;
    if (!prepareTarget(targetDir, base)) {
        return kTargetUnusable;
    }
    WriteDisk disk;
    {
        std::lock_guard<std::mutex> umaskLock(umaskMutex());
        disk.reset(archive_write_disk_new());
    }
    if (!disk) {
        return kInternalError;
    }
    if (archive_write_disk_set_options(disk.get(), kWriteOptions) != ARCHIVE_OK) {
        return kInternalError;
    }
    // Never overwrite the archive being read, should an entry land on it.
    if (archive_write_disk_set_skip_file(disk.get(), reader.device, reader.inode) != ARCHIVE_OK) {
        return kInternalError;
    }

    int32_t status = kOk;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.archive, &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r != ARCHIVE_OK) {
            status = kReadFailed;
            break;
        }
        if (!placeEntry(entry, base)) {
            status = kEntryRefused;
            break;
        }
        int written;
        {
            std::lock_guard<std::mutex> umaskLock(umaskMutex());
            written = archive_write_header(disk.get(), entry);
        }
        if (written != ARCHIVE_OK) {
            status = kEntryRefused;
            break;
        }
        status = copyData(reader.archive, disk.get());
        if (status != kOk) {
            break;
        }
        if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
            status = kWriteFailed;
            break;
        }
    }
    // Close applies the directory modes and times held back until the end, also
    // after a failure, so the directories already made are left usable.
    if (archive_write_close(disk.get()) != ARCHIVE_OK && status == kOk) {
        status = kWriteFailed;
    }
    return status;
}

}  // namespace

OH_ARCHIVE_EXPORT void* OH_Archive_Reader_OpenFile(const char* path) {
    // libarchive reads standard input for an empty file name.
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    try {
        Utf8Locale locale;
        std::shared_ptr<Reader> reader(new Reader);
        // O_NONBLOCK: opening a FIFO must not block the caller; it is refused below.
        reader->fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (reader->fd < 0) {
            return nullptr;
        }
        struct stat st;
        if (::fstat(reader->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            return nullptr;
        }
        reader->device = st.st_dev;
        reader->inode = st.st_ino;
        reader->archive = archive_read_new();
        if (reader->archive == nullptr) {
            return nullptr;
        }
        // Zip only, and no outer compression filter.
        if (archive_read_support_format_zip(reader->archive) != ARCHIVE_OK) {
            return nullptr;
        }
        if (archive_read_open_fd(reader->archive, reader->fd, 64 * 1024) != ARCHIVE_OK) {
            return nullptr;
        }
        return registry().add(std::move(reader));
    } catch (...) {
        return nullptr;
    }
}

OH_ARCHIVE_EXPORT int32_t OH_Archive_Reader_ExtractAllFile(void* handle, const char* targetDir) {
    if (handle == nullptr || targetDir == nullptr || targetDir[0] == '\0') {
        return kBadArgument;
    }
    try {
        std::shared_ptr<Reader> reader = registry().find(handle);
        if (!reader) {
            return kUnknownReader;
        }
        std::lock_guard<std::mutex> lock(reader->mutex);
        if (reader->archive == nullptr) {
            return kUnknownReader;  // closed while this call waited for the lock
        }
        // The archive is read as a stream: after one pass there is nothing left.
        if (reader->extracted) {
            return kReaderUsed;
        }
        reader->extracted = true;
        Utf8Locale locale;
        return extractAll(*reader, targetDir);
    } catch (...) {
        return kInternalError;
    }
}

OH_ARCHIVE_EXPORT int32_t OH_Archive_Reader_Close(void* handle) {
    if (handle == nullptr) {
        return kBadArgument;
    }
    try {
        std::shared_ptr<Reader> reader = registry().remove(handle);
        if (!reader) {
            return kUnknownReader;
        }
        std::lock_guard<std::mutex> lock(reader->mutex);
        return reader->release() == ARCHIVE_OK ? kOk : kCloseFailed;
    } catch (...) {
        return kInternalError;
    }
}
