// Reading a zip archive's records without decompressing: what a well-formed archive
// lists, and a table of crafted, truncated and damaged archives that must be refused
// without reading outside the bytes (the sanitizer builds check that part).
#include "zip_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zip_builder.h"

namespace {

using extractnow::MemoryBytes;
using extractnow::readZipListing;
using extractnow::ZipListing;
using ziptest::Entry;
using ziptest::End;
using ziptest::extra;
using ziptest::zip;

ZipListing list(const std::string& bytes) {
    return readZipListing(MemoryBytes(bytes));
}

// The data is a byte of 1 and four zero bytes, then the name; the length 5 keeps the zeros in the
// string. For "dir/" that makes 9 bytes of data, and 13 with the id and length that extra() puts
// in front.
std::string unicodePath(const std::string& name) {
    return extra(0x7075, std::string("\x01\0\0\0\0", 5) + name);
}

TEST(extractnow_zip_listing, ListsNamesAndModesOfAWellFormedArchive) {
    const ZipListing listing = list(zip(
        {
            {.name = "a.txt", .data = "alpha"},
            {.name = "dir/", .mode = 040755},
            {.name = "dir/b.bin", .data = std::string("\0\1\2", 3)},
        },
        {.comment = "a comment"}));
    ASSERT_EQ(listing.problem, "");
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_EQ(listing.entries[0].name, "a.txt");
    EXPECT_EQ(listing.entries[1].name, "dir/");
    // The builder keeps the mode in the upper 16 bits of the external attributes, so 040755 shows
    // that the reader shifted it back down. There is one mode because no extra field declares
    // another.
    EXPECT_EQ(listing.entries[1].modes, std::vector<uint32_t>{040755});
    EXPECT_EQ(listing.entries[2].name, "dir/b.bin");
}

TEST(extractnow_zip_listing, AnEmptyArchiveListsNothing) {
    const ZipListing listing = list(zip({}));
    EXPECT_EQ(listing.problem, "");
    EXPECT_TRUE(listing.entries.empty());
}

TEST(extractnow_zip_listing, CollectsTheNamesAndModesThatExtraFieldsDeclare) {
    // The Info-ZIP "xl" field of a local header: bitmap 4 (external attributes only).
    std::string xl("\x04", 1);
    // The link mode 0120777 is 0xa1ff, so the field's data becomes 04 00 00 ff a1: the bitmap,
    // then the attributes in little-endian order with the mode in the upper half.
    ziptest::put32(xl, 0120777u << 16);
    const ZipListing listing = list(zip({{
        .name = "plain.txt",
        .centralExtra = unicodePath("../central-unicode"),
        .localExtra = unicodePath("../local-unicode") + extra(0x6c78, xl),
    }}));
    ASSERT_EQ(listing.problem, "");
    ASSERT_EQ(listing.entries.size(), 1u);
    // The reader gathers these without calling the archive bad; judging them is the work of
    // entryRefusal. What the central directory declares comes before what the local header
    // declares, and plain.txt itself stays in name.
    EXPECT_EQ(listing.entries[0].otherNames, (std::vector<std::string>{"../central-unicode", "../local-unicode"}));
    EXPECT_EQ(listing.entries[0].modes, (std::vector<uint32_t>{0100644, 0120777}));
    EXPECT_FALSE(listing.entries[0].unixExtraData);

    const ZipListing pkware = list(zip({{.name = "l", .centralExtra = extra(0x000d, std::string(12, '\0') + "/etc")}}));
    ASSERT_EQ(pkware.problem, "");
    EXPECT_TRUE(pkware.entries[0].unixExtraData);
}

TEST(extractnow_zip_listing, TakesPaddingAfterALocalHeadersExtraFields) {
    // Alignment tools pad the local extra block with a few zero bytes.
    EXPECT_EQ(list(zip({{.name = "a", .data = "x", .localExtra = std::string(3, '\0')}})).problem, "");
    // A data descriptor (up to 24 bytes) may sit between entries; an empty stored
    // entry may be sized after its (no) data.
    EXPECT_EQ(list(zip({{.name = "a", .data = "x"}, {.name = "b", .gapBefore = std::string(16, 'd')}})).problem, "");
    // The same flag on an entry that does hold data is refused in the table below.
    EXPECT_EQ(list(zip({{.name = "d/", .flags = 8}, {.name = "d/e", .gapBefore = std::string(16, 'd')}})).problem, "");
}

struct Refused {
    const char* what;
    std::string bytes;
    const char* problem;  // a part of the reason given
};

// Builder knobs make the lies a header field can tell; finished bytes are patched where the
// builder has no knob. The malformed extra fields fail in two ways: the central one states 9 bytes
// of data and has 3, while the local one has the length it states, but its bitmap 4 promises
// attributes that are not there.
std::vector<Refused> refusedArchives() {
    const std::string good = zip({{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = "beta"}});
    std::string badCentral = good;
    badCentral[good.find(std::string("PK\1\2", 4))] = 'X';
    std::string badLocal = good;
    badLocal[0] = 'X';
    // An end record without a comment is 22 bytes, 4 of signature and 18 more, and must stop at
    // the archive's last byte. Used as a comment, exactly those 22 bytes form a second record that
    // also fits, hence "two end records". With 20 zeros instead of 18 the inner record stops two
    // bytes early, hence "comment does not end".
    return {
        {"no bytes", "", "too short"},
        {"plain text", std::string(200, 'z'), "no end of central directory"},
        {"an end record and a byte", std::string("PK\5\6", 4) + std::string(18, '\0') + "x", "comment does not end"},
        {"bytes after the end record", zip({{.name = "a"}}, {.afterEnd = "trailing"}), "comment does not end"},
        {"an end record ending the comment", zip({{.name = "a"}}, {.comment = std::string("PK\5\6", 4) + std::string(18, '\0')}),
         "two end records"},
        {"an end record inside the comment", zip({{.name = "a"}}, {.comment = std::string("PK\5\6", 4) + std::string(20, '\0')}),
         "comment does not end"},
        {"comment length past the end", [&] {
             std::string b = good;
             // The last two bytes are the comment length, low byte first, so this announces 5
             // bytes of comment where none follow.
             b[b.size() - 2] = 5;
             return b;
         }(),
         "comment does not end"},
        {"ZIP64 entry count", zip({{.name = "a"}}, {.entries = 0xffff}), "ZIP64"},
        {"ZIP64 central offset", zip({{.name = "a"}}, {.centralOffset = 0xffffffff}), "ZIP64"},
        {"a ZIP64 locator before the end record",
         zip({{.name = "a"}}, {.beforeEnd = std::string("PK\6\7", 4) + std::string(16, '\0')}), "ZIP64"},
        {"several disks", zip({{.name = "a"}}, {.disk = 1}), "several files"},
        {"central directory offset too small", zip({{.name = "a", .data = "x"}}, {.centralOffset = 1}),
         "does not end at the end record"},
        {"central directory size too large", zip({{.name = "a"}}, {.centralSize = 0x7fffffff}),
         "does not end at the end record"},
        {"bytes between directory and end record", zip({{.name = "a"}}, {.beforeEnd = "junk"}),
         "does not end at the end record"},
        {"more entries than fit", zip({{.name = "a"}}, {.entries = 2}), "more entries"},
        {"fewer entries than the directory holds", zip({{.name = "a"}, {.name = "b"}}, {.entries = 1}),
         "holds more than its entries"},
        {"a damaged central signature", badCentral, "central header signature"},
        {"a damaged local signature", badLocal, "local header signature"},
        {"a name running past the directory", [&] {
             std::string b = zip({{.name = "a"}});
             // Offset 28 in a central header is the low byte of the name length. The length goes
             // from 1 to 127, while the whole directory is 46 + 1 = 47 bytes.
             b[b.find(std::string("PK\1\2", 4)) + 28] = '\x7f';
             return b;
         }(),
         "overruns the central directory"},
        {"a local offset past the entries", zip({{.name = "a", .localOffset = 0x10000}}), "overruns"},
        {"a local offset inside the directory", zip({{.name = "a", .data = "x", .localOffset = 31}}), "overruns"},
        {"a local name other than the central one", zip({{.name = "ok.txt", .data = "ok", .localName = "../escape.txt"}}),
         "names another file"},
        {"a local name longer than the central one", zip({{.name = "a", .localName = "ab"}}), "names another file"},
        {"local sizes other than the central ones", zip({{.name = "a", .data = "xyz", .localSize = 1}}),
         "sizes differ"},
        {"a stored entry sized after its data", zip({{.name = "a", .data = "x", .flags = 8}}), "stored entry"},
        {"two entries on one local header", zip({{.name = "a", .data = "x"}, {.name = "a", .data = "x", .localOffset = 0}}),
         "overlap"},
        {"a malformed central extra field", zip({{.name = "a", .centralExtra = std::string("\x75\x70\x09\0abc", 7)}}),
         "malformed extra"},
        {"a malformed local extra field", zip({{.name = "a", .localExtra = std::string("\x78\x6c\x01\0\x04", 5)}}),
         "malformed extra"},
    };
}

TEST(extractnow_zip_listing, RefusesCraftedArchivesWithAReason) {
    for (const Refused& c : refusedArchives()) {
        const ZipListing listing = list(c.bytes);
        EXPECT_NE(listing.problem, "") << c.what;
        EXPECT_NE(listing.problem.find(c.problem), std::string::npos) << c.what << ": " << listing.problem;
        // A refusal returns no entries, not even those read before the fault was found, so a
        // caller cannot act on a partial list.
        EXPECT_TRUE(listing.entries.empty()) << c.what;
    }
}

TEST(extractnow_zip_listing, RefusesALocalEntryHiddenBeforeTheListedOnes) {
    // The listed entry's own offsets are right: the gap in front is what gives it away.
    const std::string hidden = zip({{.name = "../hidden.txt", .data = "hidden"}});
    // Keeps what precedes the central directory: 30 bytes of header, 13 of name and 6 of data. At
    // 49 bytes it is longer than the 24 a data descriptor may take.
    const std::string hiddenLocal = hidden.substr(0, hidden.find(std::string("PK\1\2", 4)));
    const ZipListing listing = list(zip({{.name = "ok.txt", .data = "ok", .gapBefore = hiddenLocal}}));
    EXPECT_NE(listing.problem.find("does not list"), std::string::npos) << listing.problem;
}

std::string sample() {
    std::string xl("\x05\x03\x14", 3);
    ziptest::put32(xl, 0100644u << 16);
    return zip({{.name = "a.txt", .data = "alpha", .localExtra = extra(0x6c78, xl)},
                {.name = "dir/", .mode = 040755, .centralExtra = unicodePath("dir/")},
                {.name = "dir/b", .data = std::string(100, 'b')}},
               {.comment = "comment"});
}

TEST(extractnow_zip_listing, EveryTruncationIsRefused) {
    const std::string whole = sample();
    // Unless the whole archive is accepted, the refusals below would prove nothing about the cuts.
    ASSERT_EQ(list(whole).problem, "");
    // Even the last cut, which drops a single character, is caught: the end record states 7 bytes
    // of comment and 6 remain.
    for (size_t length = 0; length < whole.size(); ++length) {
        EXPECT_NE(list(whole.substr(0, length)).problem, "") << "first " << length << " bytes";
    }
}

// Damaged archives (seeded, reproducible): the reader answers without reading
// outside the bytes, and what it lists is what it was given.
TEST(extractnow_zip_listing, DamagedArchivesAreReadWithinTheirBytes) {
    const std::string whole = sample();
    // The standard fixes the output of mt19937 for a given seed, and plain remainders are used in
    // place of library distributions, whose results vary between implementations. A failing round
    // can therefore be replayed by its number.
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        std::string damaged = whole;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const size_t at = random() % damaged.size();
            // About a third of the changes write 0xff, which drives lengths and offsets to their
            // extremes; the others write a random byte, which may happen to equal the old one.
            damaged[at] = static_cast<char>(random() % 3 == 0 ? 0xff : random());
        }
        const ZipListing listing = list(damaged);
        // Either answer is accepted, since a change that falls in file data can leave a readable
        // archive.
        if (listing.problem.empty()) {
            for (const auto& entry : listing.entries) {
                EXPECT_NE(damaged.find(entry.name), std::string::npos) << "round " << round;
            }
        }
    }
}

}  // namespace
