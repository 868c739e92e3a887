// The archive library's reader handles: null arguments, closing once, and readers
// used from several threads at a time.
#include <archive/oh_archive.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ArchiveReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrel-archive-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the
        // real path afterwards. A failure here keeps the test body from running.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A zip of files {name, contents}, written with libarchive's zip writer.
    std::string makeZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string path = (dir_ / name).string();
        struct archive* out = archive_write_new();
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(archive_write_set_format_zip(out), ARCHIVE_OK);
        EXPECT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
        for (const auto& [fileName, contents] : files) {
            struct archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, fileName.c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
            EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
            EXPECT_EQ(archive_write_data(out, contents.data(), contents.size()),
                      static_cast<la_ssize_t>(contents.size()));
            archive_entry_free(entry);
        }
        // Freeing also closes the archive, which writes the central directory; the file is not a
        // complete zip before this.
        EXPECT_EQ(archive_write_free(out), ARCHIVE_OK);
        return path;
    }

    std::string read(const fs::path& path) {
        // A file that cannot be opened reads as an empty string. The tests compare with non-empty
        // contents, so a missing file still fails them.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

// The suite carries the library's name, which is what ctest -R selects on.
using oharchive = ArchiveReaderTest;

TEST_F(oharchive, NullAndEmptyArgumentsAreRefused) {
    const std::string zip = makeZip("a.zip", {{"f.txt", "x"}});
    EXPECT_EQ(OH_Archive_Reader_OpenFile(nullptr), nullptr);
    EXPECT_EQ(OH_Archive_Reader_OpenFile(""), nullptr);  // libarchive would read stdin
    EXPECT_NE(OH_Archive_Reader_ExtractAllFile(nullptr, (dir_ / "t").c_str()), 0);
    EXPECT_NE(OH_Archive_Reader_Close(nullptr), 0);

    void* reader = OH_Archive_Reader_OpenFile(zip.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(OH_Archive_Reader_ExtractAllFile(reader, nullptr), 0);
    EXPECT_NE(OH_Archive_Reader_ExtractAllFile(reader, ""), 0);
    // A refused argument leaves the reader open, so it still needs its close and closes normally.
    EXPECT_EQ(OH_Archive_Reader_Close(reader), 0);
}

TEST_F(oharchive, OnlyRegularFilesOpen) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Would block on open, and then on read, if FIFOs were taken.
    EXPECT_EQ(OH_Archive_Reader_OpenFile(fifo.c_str()), nullptr);
    // POSIX lets a folder be opened for reading, so a successful open is not enough to tell that
    // the path is a file.
    EXPECT_EQ(OH_Archive_Reader_OpenFile(dir_.c_str()), nullptr);
    EXPECT_EQ(OH_Archive_Reader_OpenFile((dir_ / "missing.zip").c_str()), nullptr);
}

TEST_F(oharchive, AReaderClosesAndExtractsOnce) {
    const std::string zip = makeZip("a.zip", {{"f.txt", "contents"}});
    void* reader = OH_Archive_Reader_OpenFile(zip.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(OH_Archive_Reader_ExtractAllFile(reader, (dir_ / "first").c_str()), 0);
    EXPECT_EQ(read(dir_ / "first" / "f.txt"), "contents");
    // The second extraction has to fail before it touches the disk, not after creating an empty
    // target.
    EXPECT_NE(OH_Archive_Reader_ExtractAllFile(reader, (dir_ / "second").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "second"));

    // Used up is not closed: the handle still needs its one close, and both calls refuse it after
    // that.
    EXPECT_EQ(OH_Archive_Reader_Close(reader), 0);
    EXPECT_NE(OH_Archive_Reader_Close(reader), 0);
    EXPECT_NE(OH_Archive_Reader_ExtractAllFile(reader, (dir_ / "third").c_str()), 0);

    // A handle the library never gave out.
    int notAReader = 0;
    // The address is valid, but only an int lives there, so the library has to recognise its
    // handles by value; reading a larger object through this pointer would run outside the int.
    EXPECT_NE(OH_Archive_Reader_Close(&notAReader), 0);
    EXPECT_NE(OH_Archive_Reader_ExtractAllFile(&notAReader, (dir_ / "fourth").c_str()), 0);
}

TEST_F(oharchive, AClosedHandleNeverReachesALaterReader) {
    const std::string zip = makeZip("a.zip", {{"f.txt", "x"}});
    void* first = OH_Archive_Reader_OpenFile(zip.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(OH_Archive_Reader_Close(first), 0);
    void* second = OH_Archive_Reader_OpenFile(zip.c_str());
    ASSERT_NE(second, nullptr);
    // The first reader is closed by now. If a handle were simply a heap address, the allocator
    // could hand out the same one again, and the stale close below would hit the second reader.
    EXPECT_NE(first, second);
    EXPECT_NE(OH_Archive_Reader_Close(first), 0);
    EXPECT_EQ(OH_Archive_Reader_ExtractAllFile(second, (dir_ / "t").c_str()), 0);
    EXPECT_EQ(OH_Archive_Reader_Close(second), 0);
}

TEST_F(oharchive, RacingClosesOfOneHandleSucceedOnce) {
    const std::string zip = makeZip("a.zip", {{"f.txt", "x"}});
    for (int round = 0; round < 50; ++round) {
        void* reader = OH_Archive_Reader_OpenFile(zip.c_str());
        ASSERT_NE(reader, nullptr);
        // Holds the threads back until all four have been started, so that their closes overlap
        // instead of running one by one.
        std::atomic<bool> go{false};
        std::atomic<int> closed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                if (OH_Archive_Reader_Close(reader) == 0) {
                    closed.fetch_add(1);
                }
            });
        }
        go.store(true);
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(closed.load(), 1) << "round " << round;
    }
}

TEST_F(oharchive, CloseDuringAnExtractionWaitsForIt) {
    std::vector<std::pair<std::string, std::string>> files;
    // Two hundred files give the close a chance to arrive while the extraction is running. The zip
    // has no entries for the folders d0 to d9, so the extraction must create them.
    for (int i = 0; i < 200; ++i) {
        files.emplace_back("d" + std::to_string(i % 10) + "/f" + std::to_string(i), std::string(4096, 'a' + i % 26));
    }
    const std::string zip = makeZip("big.zip", files);
    for (int round = 0; round < 10; ++round) {
        void* reader = OH_Archive_Reader_OpenFile(zip.c_str());
        ASSERT_NE(reader, nullptr);
        // A new target per round, so that files from an earlier round cannot stand in for ones
        // this round failed to write.
        const fs::path target = dir_ / ("t" + std::to_string(round));
        // Starts non-zero, so only an extraction that reports success counts as one. The join has
        // to come before the status is read and before reader and target, captured by reference,
        // go out of scope.
        std::atomic<int> extractStatus{-1};
        std::thread extractor([&] { extractStatus = OH_Archive_Reader_ExtractAllFile(reader, target.c_str()); });
        const int32_t closeStatus = OH_Archive_Reader_Close(reader);
        extractor.join();
        EXPECT_EQ(closeStatus, 0);
        // Either the extraction ran whole before the close, or it found the handle gone.
        if (extractStatus == 0) {
            // This is the last file in the zip: 199 % 10 puts f199 in d9, and 199 % 26 = 17 makes
            // its contents 4096 times 'r'.
            EXPECT_EQ(read(target / "d9" / "f199"), std::string(4096, 'a' + 199 % 26));
        }
    }
}

TEST_F(oharchive, ReadersOnSeveralThreadsExtractTheirOwnArchivesAndKeepTheUmask) {
    constexpr int kThreads = 4;
    std::vector<std::string> zips;
    for (int i = 0; i < kThreads; ++i) {
        std::vector<std::pair<std::string, std::string>> files;
        for (int j = 0; j < 50; ++j) {
            files.emplace_back("n/" + std::to_string(j), "small");
        }
        // Name and contents differ per archive, '0' to '3', while the small files are the same in
        // all of them; a mix-up between readers would show here.
        files.emplace_back("n/é-" + std::to_string(i), std::string(10000, '0' + i));
        zips.push_back(makeZip("z" + std::to_string(i) + ".zip", files));
    }
    // The umask cannot be read without being set, so it is set to some value and put back at once.
    // This happens before the threads start, because the mask belongs to the whole process.
    const mode_t umaskBefore = umask(022);
    umask(umaskBefore);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        // Takes i by value, since the loop changes it while the thread runs; what is taken by
        // reference outlives the joins.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round) {
                void* reader = OH_Archive_Reader_OpenFile(zips[i].c_str());
                // The target stays the same for all ten rounds, so from the second round on the
                // extraction must succeed over existing files.
                const fs::path target = dir_ / ("t" + std::to_string(i));
                if (reader == nullptr || OH_Archive_Reader_ExtractAllFile(reader, target.c_str()) != 0 ||
                    OH_Archive_Reader_Close(reader) != 0) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // libarchive reads the umask by setting it to 0 and back; two extractions
    // interleaving there would leave the process with umask 0.
    const mode_t umaskAfter = umask(umaskBefore);
    // The call above read the final mask and restored the first one in a single step, so a failure
    // does not spill into later tests.
    EXPECT_EQ(umaskAfter, umaskBefore);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(read(dir_ / ("t" + std::to_string(i)) / "n" / ("é-" + std::to_string(i))),
                  std::string(10000, '0' + i));
    }
}

}  // namespace
