// The unchecked build of the archive library writes entry names as they come: the
// extraction suites that load it show the module's own checks, and this shows that
// they are the only thing keeping the hostile archives in.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using OpenFileFn = void* (*)(const char*);
using ExtractAllFileFn = int32_t (*)(void*, const char*);
using CloseFn = int32_t (*)(void*);

class UncheckedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrel-unchecked-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        handle_ = dlopen(OH_ARCHIVE_UNCHECKED_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A zip of one file entry named name, written with libarchive's zip writer.
    std::string zipOf(const std::string& name) {
        const std::string path = (dir_ / "hostile.zip").string();
        struct archive* out = archive_write_new();
        archive_write_set_format_zip(out);
        EXPECT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, 7);
        EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
        EXPECT_EQ(archive_write_data(out, "escaped", 7), 7);
        archive_entry_free(entry);
        EXPECT_EQ(archive_write_free(out), ARCHIVE_OK);
        return path;
    }

    int32_t extract(const std::string& zip, const fs::path& target) {
        auto open = reinterpret_cast<OpenFileFn>(dlsym(handle_, "OH_Archive_Reader_OpenFile"));
        auto extractAll = reinterpret_cast<ExtractAllFileFn>(dlsym(handle_, "OH_Archive_Reader_ExtractAllFile"));
        auto close = reinterpret_cast<CloseFn>(dlsym(handle_, "OH_Archive_Reader_Close"));
        EXPECT_TRUE(open != nullptr && extractAll != nullptr && close != nullptr);
        void* reader = open(zip.c_str());
        EXPECT_NE(reader, nullptr);
        const int32_t status = extractAll(reader, target.c_str());
        EXPECT_EQ(close(reader), 0);
        return status;
    }

    fs::path dir_;
    void* handle_ = nullptr;
};

// The suite carries the library's name, which is what ctest -R selects on.
using oharchive_unchecked = UncheckedLibrary;

TEST_F(oharchive_unchecked, WritesADotDotEntryOutsideTheTarget) {
    EXPECT_EQ(extract(zipOf("../escaped.txt"), dir_ / "target"), 0);
    std::ifstream in(dir_ / "escaped.txt");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "escaped");
}

TEST_F(oharchive_unchecked, WritesAnAbsoluteEntryWhereItNames) {
    EXPECT_EQ(extract(zipOf((dir_ / "absolute.txt").string()), dir_ / "target"), 0);
    EXPECT_TRUE(fs::exists(dir_ / "absolute.txt"));
}

}  // namespace
