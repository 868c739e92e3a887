// libextractnow: the Node-API module "extractnow". extractNow(zipFilePath,
// targetPath) checks every entry of a zip archive itself, then extracts it with the
// platform's archive library, which is loaded for the call and unloaded before it
// returns.
#include <napi/native_api.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "archive_check.h"
#include "common/log.h"
#include "common/module_registration.h"

namespace {

using OpenFileFn = void* (*)(const char* path);
using ExtractAllFileFn = int32_t (*)(void* reader, const char* targetDir);
using CloseFn = int32_t (*)(void* reader);

#if defined(__SANITIZE_ADDRESS__)
#define EXTRACTNOW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EXTRACTNOW_ASAN 1
#endif
#endif

#ifdef EXTRACTNOW_ASAN
// ASan intercepts dlopen, and the loader then takes libasan for the caller and
// searches its run path instead of this library's. The sanitizer build looks where
// this library's run path ($ORIGIN) would have.
void* openBesideThisLibrary() {
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&openBesideThisLibrary), &self) == 0 || self.dli_fname == nullptr) {
        return nullptr;
    }
    try {
        std::string path = self.dli_fname;
        path.erase(path.find_last_of('/') + 1);  // npos + 1 == 0: no folder, a bare name
        path += "liboharchive.so";
        return dlopen(path.c_str(), RTLD_NOW);
    } catch (...) {
        return nullptr;
    }
}
#endif

void* openArchiveLibrary() {
    void* handle = dlopen("liboharchive.so", RTLD_NOW);
#ifdef EXTRACTNOW_ASAN
    if (handle == nullptr) {
        handle = openBesideThisLibrary();
    }
#endif
    return handle;
}

// The archive library for the length of one call. A bare name: the loader finds it
// on the library path, here next to this library through its run path.
class ArchiveLibrary {
public:
    ArchiveLibrary() : handle_(openArchiveLibrary()) {}
    ~ArchiveLibrary() {
        // A failed unload leaves the library mapped; the call's outcome stands.
        if (handle_ != nullptr) {
            KESTREL_CALL(dlclose(handle_));
        }
    }
    ArchiveLibrary(const ArchiveLibrary&) = delete;
    ArchiveLibrary& operator=(const ArchiveLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }

    template <typename Fn>
    Fn lookup(const char* name) const {
        auto function = reinterpret_cast<Fn>(dlsym(handle_, name));
        if (function == nullptr) {
            KESTREL_LOG("NT:ExtractNow the archive library lacks %{public}s", name);
        }
        return function;
    }

private:
    void* handle_;
};

// A JavaScript string as UTF-8, read in two steps: its length, then its bytes.
// False when the value is not a string.
bool readUtf8(napi_env env, napi_value value, std::string& out) {
    size_t length = 0;
    if (!KESTREL_CALL(napi_get_value_string_utf8(env, value, nullptr, 0, &length))) {
        return false;
    }
    std::string buffer(length + 1, '\0');
    size_t copied = 0;
    if (!KESTREL_CALL(napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &copied))) {
        return false;
    }
    buffer.resize(copied);
    out = std::move(buffer);
    return true;
}

// The paths travel as C strings: a NUL inside would cut one short and name another
// file or directory than the caller asked for.
bool hasNul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// The archive library checks nothing the module relies on: an archive reaches it
// only once every entry has passed the module's own check.
bool extract(const std::string& zipFilePath, const std::string& targetPath) {
    if (!extractnow::archiveMayBeExtracted(zipFilePath, targetPath)) {
        return false;
    }
    ArchiveLibrary library;
    if (!library.loaded()) {
        // The library ships with the platform from API 26; below that there is none.
        const char* error = dlerror();
        KESTREL_LOG("NT:ExtractNow cannot load liboharchive.so: %{public}s", error != nullptr ? error : "");
        return false;
    }
    auto openFile = library.lookup<OpenFileFn>("OH_Archive_Reader_OpenFile");
    auto extractAllFile = library.lookup<ExtractAllFileFn>("OH_Archive_Reader_ExtractAllFile");
    auto close = library.lookup<CloseFn>("OH_Archive_Reader_Close");
    if (openFile == nullptr || extractAllFile == nullptr || close == nullptr) {
        return false;
    }
    void* reader = openFile(zipFilePath.c_str());
    if (reader == nullptr) {
        KESTREL_LOG("NT:ExtractNow the archive library cannot open the archive");
        return false;
    }
    const bool extracted = KESTREL_CALL(extractAllFile(reader, targetPath.c_str()));
    const bool closed = KESTREL_CALL(close(reader));
    return extracted && closed;
}

napi_value booleanResult(napi_env env, bool value) {
    napi_value result = nullptr;
    if (!KESTREL_CALL(napi_get_boolean(env, value, &result))) {
        return nullptr;
    }
    return result;
}

napi_value ExtractNow(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2] = {nullptr, nullptr};
    // argc comes back as the number of arguments passed, which may exceed 2.
    if (!KESTREL_CALL(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr)) || argc != 2) {
        napi_throw_type_error(env, nullptr, "extractNow expects zipFilePath and targetPath");
        return nullptr;
    }
    std::string zipFilePath;
    std::string targetPath;
    bool strings = false;
    try {
        strings = readUtf8(env, args[0], zipFilePath) && readUtf8(env, args[1], targetPath);
    } catch (...) {  // std::bad_alloc for the path buffers
        KESTREL_LOG("NT:ExtractNow out of memory for the paths");
        return booleanResult(env, false);
    }
    if (!strings) {
        napi_throw_type_error(env, nullptr, "extractNow arguments must be strings");
        return nullptr;
    }
    if (hasNul(zipFilePath) || hasNul(targetPath)) {
        KESTREL_LOG("NT:ExtractNow a path holds a NUL character");
        return booleanResult(env, false);
    }
    bool extracted = false;
    try {
        extracted = extract(zipFilePath, targetPath);
    } catch (...) {  // std::bad_alloc while the archive is checked
        KESTREL_LOG("NT:ExtractNow out of memory");
    }
    return booleanResult(env, extracted);
}

napi_value Init(napi_env env, napi_value exports) {
    napi_property_descriptor table[] = {
        {"extractNow", nullptr, ExtractNow, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    // On failure the pending exception reaches the loader; exports is returned as is.
    KESTREL_CALL(napi_define_properties(env, exports, 1, table));
    return exports;
}

napi_module extractNowModule = kestrel::moduleRecord("extractnow", Init);

}  // namespace

extern "C" __attribute__((constructor)) KESTREL_EXPORT void RegisterExtractNowModule() {
    kestrel::registerModule(extractNowModule);
}
