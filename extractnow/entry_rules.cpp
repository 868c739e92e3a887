/*
 * Judges one archive entry by its declared names and modes, then by what its path meets on disk;
 * the answer is a string literal giving the reason, or null. entryRefusal looks only at the
 * ZipEntry and settles first whether it is a directory, because that decides if a name without
 * parts is acceptable. targetRefusal splits the name with the same pathParts but does not look for
 * "..", so it counts on entryRefusal having passed that name before.
 */
#include "entry_rules.h"

#include <sys/stat.h>

#include <vector>

namespace extractnow {

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kRegular = 0100000;
constexpr uint32_t kDirectory = 0040000;
constexpr uint32_t kSymbolicLink = 0120000;

// The parts of a name between slashes, without empty and "." parts.
std::vector<std::string> pathParts(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    // With <=, a name ending in a slash gets one more round: "a/" yields "a", then an empty part
    // that is dropped. The last part sets start to size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            slash = name.size();
        }
        std::string part = name.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = slash + 1;
    }
    return parts;
}

bool isDirectory(const ZipEntry& entry) {
    if (!entry.name.empty() && entry.name.back() == '/') {
        return true;
    }
    for (uint32_t mode : entry.modes) {
        if ((mode & kTypeMask) == kDirectory) {
            return true;
        }
    }
    return false;
}

const char* nameRefusal(const std::string& name, bool directory) {
    if (name.empty()) {
        return "an empty name";
    }
    // A C string would end at the NUL, leaving another name than the one checked.
    if (name.find('\0') != std::string::npos) {
        return "a name with a NUL character";
    }
    // Some readers take a backslash for a separator: "..\\x" would climb for them.
    if (name.find('\\') != std::string::npos) {
        return "a name with a backslash";
    }
    if (name[0] == '/') {
        return "an absolute name";
    }
    const std::vector<std::string> parts = pathParts(name);
    for (const std::string& part : parts) {
        if (part == "..") {
            return "a name with a \"..\" part";
        }
    }
    // "./" has no parts and is fine for a directory, but "." as a file would replace the target.
    if (parts.empty() && !directory) {
        return "a file named after the target folder itself";
    }
    return nullptr;
}

}  // namespace

const char* entryRefusal(const ZipEntry& entry) {
    const bool directory = isDirectory(entry);
    if (const char* why = nameRefusal(entry.name, directory)) {
        return why;
    }
    for (const std::string& other : entry.otherNames) {
        if (const char* why = nameRefusal(other, directory)) {
            return why;
        }
    }
    for (uint32_t mode : entry.modes) {
        const uint32_t type = mode & kTypeMask;
        if (type == kSymbolicLink) {
            return "a symbolic link";
        }
        // Type 0 passes because the mode then states no Unix file type.
        if (type != 0 && type != kRegular && type != kDirectory) {
            return "a device, FIFO or socket";
        }
    }
    if (entry.unixExtraData) {
        return "a link or device in a Unix extra field";
    }
    return nullptr;
}

const char* targetRefusal(const std::string& target, const std::string& name) {
    if (target.empty()) {
        return nullptr;  // no folder to walk; the archive library refuses it
    }
    std::string path = target;
    for (const std::string& part : pathParts(name)) {
        path += '/';
        path += part;
        struct stat st;
        // lstat reports a link itself, where stat would follow it. For "a/b" this checks target/a,
        // then target/a/b, so a link at the final name is refused too.
        if (::lstat(path.c_str(), &st) != 0) {
            // Missing (or unreachable) here: nothing below it exists yet.
            return nullptr;
        }
        if (S_ISLNK(st.st_mode)) {
            return "a path through a symbolic link in the target folder";
        }
    }
    return nullptr;
}

}  // namespace extractnow
