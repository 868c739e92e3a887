// Which entries may be extracted: a table of names and modes, and the walk of an
// entry's path through what the target folder holds already.
#include "entry_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using extractnow::entryRefusal;
using extractnow::targetRefusal;
using extractnow::ZipEntry;

// The defaults describe a plain regular file with permissions 0644, so a case spells out just what
// it is about. Modes and other names are lists because a zip can declare both in more than one
// place for one entry.
ZipEntry entry(std::string name, std::vector<uint32_t> modes = {0100644}, std::vector<std::string> otherNames = {}) {
    ZipEntry e;
    e.name = std::move(name);
    e.modes = std::move(modes);
    e.otherNames = std::move(otherNames);
    return e;
}

TEST(extractnow_entry_rules, AcceptsNamesInsideTheTarget) {
    // Near misses of the refused names: "..a/b.." begins and ends with dots, but neither component
    // is exactly "..". A mode of 0 carries no file type bits and passes. "./" with a folder mode
    // is accepted, whereas "." as a regular file is refused below.
    const std::vector<ZipEntry> accepted = {
        entry("a.txt"),
        entry("dir/"),
        entry("dir/sub/file"),
        entry("./a/./b"),
        entry("a//b"),
        entry("..a/b.."),
        entry("...", {0}),
        entry("données/été.txt"),
        entry("./", {040755}),
        entry("dir", {040755}),
        entry("mode from MS-DOS", {0}),
        entry("same unicode name", {0100644}, {"same unicode name"}),
    };
    for (const ZipEntry& e : accepted) {
        EXPECT_EQ(entryRefusal(e), nullptr) << e.name << ": " << entryRefusal(e);
    }
}

TEST(extractnow_entry_rules, RefusesEntriesThatCouldLandOutsideOrAreNotFilesOrFolders) {
    struct Case {
        ZipEntry entry;
        std::string reason;
    };
    // The explicit length keeps a NUL inside a name: "..\0/x" is five characters, and without the
    // 5 the string would end after "..". The file type sits in the top bits of the mode, so
    // 0120777 is a link whatever its permissions. One bad value in modes or otherNames is enough,
    // even beside a harmless one.
    const std::vector<Case> refused = {
        {entry(""), "empty"},
        {entry("/etc/passwd"), "absolute"},
        {entry("//x"), "absolute"},
        {entry(".."), "\"..\""},
        {entry("../x"), "\"..\""},
        {entry("a/../../x"), "\"..\""},
        {entry("a/.."), "\"..\""},
        {entry("a/../"), "\"..\""},
        {entry("..\\x"), "backslash"},
        {entry("a\\..\\..\\x"), "backslash"},
        {entry(std::string("..\0/x", 5)), "NUL"},
        {entry(std::string("ok\0", 3)), "NUL"},
        {entry("."), "target folder itself"},
        {entry("./."), "target folder itself"},
        {entry("link", {0120777}), "symbolic link"},
        {entry("link/", {0120777}), "symbolic link"},
        {entry("fine.txt", {0100644, 0120777}), "symbolic link"},  // an "xl" field says otherwise
        {entry("fifo", {0010644}), "device"},
        {entry("chr", {0020644}), "device"},
        {entry("blk", {0060644}), "device"},
        {entry("sock", {0140644}), "device"},
        {entry("ok.txt", {0100644}, {"../escape.txt"}), "\"..\""},
        {entry("ok.txt", {0100644}, {"/abs"}), "absolute"},
    };
    for (const Case& c : refused) {
        const char* why = entryRefusal(c.entry);
        // Has to stop the test here, since building a std::string from a null pointer below is
        // undefined.
        ASSERT_NE(why, nullptr) << c.entry.name;
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.entry.name << ": " << why;
    }
    ZipEntry pkware = entry("l");
    // Name and mode would pass by themselves, so the refusal can come from this flag alone.
    pkware.unixExtraData = true;
    EXPECT_NE(entryRefusal(pkware), nullptr);
}

class TargetLinks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrel-entries-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "outside");
        fs::create_directories(dir_ / "target" / "d" / "e");
        fs::create_symlink(dir_ / "outside", dir_ / "target" / "d" / "out");
        // A relative link is resolved from the folder that holds it, so "../.." from target/d/e is
        // target itself. "d/e/up/z" would stay inside and is refused all the same: the rule is
        // about meeting a link, not about where it leads.
        fs::create_symlink("../..", dir_ / "target" / "d" / "e" / "up");
        // outside/secret is never created, so this link dangles; a check that followed links would
        // find nothing there.
        fs::create_symlink(dir_ / "outside" / "secret", dir_ / "target" / "file-link");
        fs::create_directory_symlink(dir_ / "target", dir_ / "alias");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

// The suite carries the module's name, which is what ctest -R selects on.
using extractnow_target_links = TargetLinks;

TEST_F(extractnow_target_links, RefusesAPathThroughALinkAlreadyInTheTarget) {
    const std::string target = (dir_ / "target").string();
    for (const char* name : {"d/out/x", "d/out", "./d//out/x/y", "d/e/up/z", "file-link"}) {
        EXPECT_NE(targetRefusal(target, name), nullptr) << name;
    }
    for (const char* name : {"d/e/new", "new/deeper/file", "d/", "d/e/"}) {
        EXPECT_EQ(targetRefusal(target, name), nullptr) << name;
    }
    // The target itself may be a link: the caller chose it.
    EXPECT_EQ(targetRefusal((dir_ / "alias").string(), "d/e/new"), nullptr);
    // The exemption covers the target's own path and nothing below it.
    EXPECT_NE(targetRefusal((dir_ / "alias").string(), "d/out/x"), nullptr);
    // A target that does not exist yet holds nothing.
    EXPECT_EQ(targetRefusal((dir_ / "missing").string(), "d/out/x"), nullptr);
}

}  // namespace
