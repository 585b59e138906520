// The name index over real directories: which entry a look-up finds (as written, in another normal form, in
// other letter case), when it refuses to choose, how marks steer look-ups, and that a directory it cannot
// read leaves no stale index behind. One source for Linux and Windows (under Wine there, on small folders);
// what only a POSIX system can make (names that are not UTF-8, an unreadable directory, a tmpfs) runs on
// Linux alone.
#include "fsops/nameIndex.h"
#include "fsops/largeArray.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include "support/asNobody.h"
#include "support/tmpfsMount.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

using fsops::NameIndex;
using Match = fsops::NameIndex::Match;

namespace {

// The longest name the test's own file system holds, in bytes (ext4, tmpfs; Wine keeps names on one).
constexpr std::size_t kNameMax = 255;

const char* matchName(Match match) {
    switch (match) {
    case Match::Exact:
        return "Exact";
    case Match::SameNormalForm:
        return "SameNormalForm";
    case Match::OtherCase:
        return "OtherCase";
    case Match::Ambiguous:
        return "Ambiguous";
    case Match::None:
        return "None";
    }
    return "?";
}

// The match and the entry's name ("" unless one entry was found).
std::string describe(const NameIndex& index, const NameIndex::Found& found) {
    const std::string_view name = found.id == NameIndex::kNone ? std::string_view() : index.name(found.id);
    return std::string(matchName(found.match)) + " \"" + std::string(name) + "\"";
}

std::string expected(Match match, const std::string& name) {
    return std::string(matchName(match)) + " \"" + name + "\"";
}

using Names = std::vector<std::string>;

// Which of the names a directory here cannot hold side by side: longer than kNameMax (NTFS and exFAT hold
// names of 255 UTF-16 characters, which FUSE lists in UTF-8 of up to 1024 bytes), and on Windows one equal to
// an earlier name without regard to letter case. They go into the index as an index kept in step with its
// directory takes them, after the scan.
bool heldHere(const std::string& name, const Names& before) {
    if (name.size() > kNameMax)
        return false;
#ifdef _WIN32
    const std::string folded = NameIndex::fold(name);
    for (const std::string& earlier : before)
        if (earlier.size() <= kNameMax && NameIndex::fold(earlier) == folded)
            return false;
#else
    (void)before;
#endif
    return true;
}

// A directory holding one empty file per name the directory can hold; the others are added to `index` once
// it is built from the directory.
bool buildWith(NameIndex& index, const std::string& dir, const Names& names, std::string& reason) {
    Names made;
    Names added;
    for (const std::string& name : names) {
        if (heldHere(name, made)) {
            if (!fixture::writeFile(dir + "/" + name, "")) {
                reason = "cannot write " + name;
                return false;
            }
            made.push_back(name);
        } else {
            added.push_back(name);
        }
    }
    if (const fsops::Outcome built = index.build(dir); !built.ok()) {
        reason = built.reason;
        return false;
    }
    for (const std::string& name : added)
        index.add(name, fsops::EntryKind::File);
    return true;
}

std::string repeated(const char* utf8, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += utf8;
    return out;
}

std::string lowered(const std::string& utf8) {
    return NameIndex::fold(utf8);
}

} // namespace

TEST_CASE("a look-up finds the name as written, in another normal form or in other letter case") {
    // 200 x "č" and ".jpg": 204 characters, as NTFS and exFAT hold them, and 404 bytes of UTF-8.
    const std::string longCzech = repeated("\u010D", 200) + ".jpg";
    struct Case {
        std::string name;
        Names names;
        std::string query;
        Match expected;
        std::string found;
    };
    std::vector<Case> cases = {
        {"exact name", {"car12.jpg", "car13.jpg"}, "car12.jpg", Match::Exact, "car12.jpg"},
        {"other case", {"CAR12.JPG"}, "car12.jpg", Match::OtherCase, "CAR12.JPG"},
        {"big picture stored with a small b",
         {"car12.jpg", "car12b.jpg"},
         "car12B.jpg",
         Match::OtherCase,
         "car12b.jpg"},
        {"Czech capitals", {"ŘEPA.jpg"}, "řepa.jpg", Match::OtherCase, "ŘEPA.jpg"},
        {"Czech, a háček is not letter case",
         {"řepa.jpg", "repa.jpg"},
         "ŘEPA.JPG",
         Match::OtherCase,
         "řepa.jpg"},
        {"Kelvin sign folds to k", {"\u212Aolo.jpg"}, "kolo.jpg", Match::OtherCase, "\u212Aolo.jpg"},
        {"decomposed on disk, composed asked",
         {"r\u030Cepa.jpg"},
         "\u0159epa.jpg",
         Match::SameNormalForm,
         "r\u030Cepa.jpg"},
        {"composed on disk, decomposed asked",
         {"\u0159epa.jpg"},
         "r\u030Cepa.jpg",
         Match::SameNormalForm,
         "\u0159epa.jpg"},
        {"decomposed on disk, other case asked",
         {"R\u030CEPA.JPG"},
         "\u0159epa.jpg",
         Match::OtherCase,
         "R\u030CEPA.JPG"},
        {"same normal form beats other case",
         {"r\u030Cepa.jpg", "\u0158EPA.jpg"},
         "\u0159epa.jpg",
         Match::SameNormalForm,
         "r\u030Cepa.jpg"},
        {"two names alike", {"photo.jpg", "PHOTO.jpg"}, "Photo.jpg", Match::Ambiguous, ""},
        {"two names alike, one spelled as asked",
         {"photo.jpg", "PHOTO.jpg"},
         "photo.jpg",
         Match::Exact,
         "photo.jpg"},
        {"Czech names alike", {"ŘEPA.jpg", "řepa.jpg"}, "Řepa.jpg", Match::Ambiguous, ""},
        {"no such name", {"car12.jpg"}, "car13.jpg", Match::None, ""},
        {"empty directory", {}, "car12.jpg", Match::None, ""},
        {"name of 404 bytes, as written", {"car12.jpg", longCzech}, longCzech, Match::Exact, longCzech},
        {"name of 404 bytes, other case",
         {repeated("\u010C", 200) + ".JPG"},
         longCzech,
         Match::OtherCase,
         repeated("\u010C", 200) + ".JPG"},
        {"name of 604 bytes decomposed on disk, 404 composed asked",
         {repeated("c\u030C", 200) + ".jpg"},
         longCzech,
         Match::SameNormalForm,
         repeated("c\u030C", 200) + ".jpg"},
        {"name of 1024 bytes, the longest FUSE lists, other case",
         {std::string(1020, 'P') + ".JPG"},
         std::string(1020, 'p') + ".jpg",
         Match::OtherCase,
         std::string(1020, 'P') + ".JPG"},
        {"long names alike in their first 255 bytes are told apart",
         {std::string(300, 'a') + "1.jpg", std::string(300, 'a') + "2.jpg"},
         std::string(300, 'A') + "2.JPG",
         Match::OtherCase,
         std::string(300, 'a') + "2.jpg"},
        {"a long name is not its first 255 bytes",
         {std::string(255, 'x')},
         std::string(300, 'x') + ".jpg",
         Match::None,
         ""},
        {"a long name is not its first 255 bytes, the other way",
         {std::string(300, 'x') + ".jpg"},
         std::string(255, 'x'),
         Match::None,
         ""},
    };
#ifndef _WIN32
    cases.push_back({"name not UTF-8, same bytes",
                     {"\xff"
                      "car.jpg"},
                     "\xff"
                     "car.jpg",
                     Match::Exact,
                     "\xff"
                     "car.jpg"});
    cases.push_back({"name not UTF-8, other case",
                     {"\xff"
                      "car.jpg"},
                     "\xff"
                     "CAR.jpg",
                     Match::None,
                     ""});
#endif
    for (const Case& c : cases) {
        SUBCASE(c.name.c_str()) {
            fixture::TempDir tmp;
            const std::string dir = tmp / "Foto";
            REQUIRE(fixture::makeDir(dir));
            NameIndex index;
            std::string reason;
            REQUIRE_MESSAGE(buildWith(index, dir, c.names, reason), reason);
            CHECK(index.size() == c.names.size());
            CHECK(describe(index, index.find(c.query)) == expected(c.expected, c.found));
        }
    }
}

TEST_CASE("marks steer look-ups") {
    const struct {
        const char* name;
        Names names;
        Names marked; // carry the mark 1
        std::string query;
        int skip;
        int need;
        Match expected;
        std::string found;
    } cases[] = {
        {"a marked entry is passed over",
         {"car12.jpg", "car13.jpg"},
         {"car12.jpg"},
         "CAR12.jpg",
         1,
         0,
         Match::None,
         ""},
        {"one of two alike marked leaves the other",
         {"photo.jpg", "PHOTO.jpg"},
         {"PHOTO.jpg"},
         "Photo.JPG",
         1,
         0,
         Match::OtherCase,
         "photo.jpg"},
        {"one of two Czech names alike marked",
         {"ŘEPA.jpg", "řepa.jpg"},
         {"ŘEPA.jpg"},
         "Řepa.jpg",
         1,
         0,
         Match::OtherCase,
         "řepa.jpg"},
        {"the exact name marked, the other case taken",
         {"car12.jpg", "CAR12.jpg"},
         {"car12.jpg"},
         "car12.jpg",
         1,
         0,
         Match::OtherCase,
         "CAR12.jpg"},
        {"only marked ones, when asked for",
         {"car12.jpg", "CAR12.jpg"},
         {"CAR12.jpg"},
         "car12.JPG",
         0,
         1,
         Match::OtherCase,
         "CAR12.jpg"},
        {"only marked ones, none marked", {"car12.jpg"}, {}, "car12.jpg", 0, 1, Match::None, ""},
        {"another mark does not count",
         {"car12.jpg"},
         {"car12.jpg"},
         "car12.jpg",
         2,
         0,
         Match::Exact,
         "car12.jpg"},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            fixture::TempDir tmp;
            NameIndex index;
            std::string reason;
            REQUIRE_MESSAGE(buildWith(index, tmp.path(), c.names, reason), reason);
            for (const std::string& name : c.marked) {
                const NameIndex::Found entry = index.find(name);
                REQUIRE(std::string(matchName(entry.match)) == "Exact");
                index.mark(entry.id, 1);
            }
            const NameIndex::Filter filter{std::uint8_t(c.skip), std::uint8_t(c.need)};
            CHECK(describe(index, index.find(c.query, filter)) == expected(c.expected, c.found));
            index.unmarkAll(1);
            for (const std::string& name : c.marked)
                CHECK(std::string(matchName(index.find(name, {1, 0}).match)) == "Exact");
        }
    }
}

TEST_CASE("every name is found with its kind as the index grows") {
    // Enough names to make the table grow several times; every one is still found, with its kind.
    fixture::TempDir tmp;
    const std::string dir = tmp.path();
    Names names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("Pic" + std::to_string(i) + ".JPG");
    for (const std::string& name : names)
        REQUIRE(fixture::writeFile(dir + "/" + name, ""));
    REQUIRE(fixture::makeDir(dir + "/sub"));
#ifndef _WIN32
    REQUIRE(::symlink("Pic1.JPG", (dir + "/link.jpg").c_str()) == 0);
    const std::size_t listed = 3002;
#else
    // Wine makes no symbolic link; the Windows file layer's own test has the links and junctions.
    const std::size_t listed = 3001;
#endif
    NameIndex index;
    const fsops::Outcome built = index.build(dir);
    REQUIRE_MESSAGE(built.ok(), built.reason);
    CHECK(index.size() == listed);
    for (int i = 0; i < 3000; i += 7) {
        const NameIndex::Found found = index.find("pic" + std::to_string(i) + ".jpg");
        CHECK(std::string(matchName(found.match)) == "OtherCase");
        CHECK(index.kind(found.id) == fsops::EntryKind::File);
    }
    CHECK(index.kind(index.find("sub").id) == fsops::EntryKind::Directory);
#ifndef _WIN32
    CHECK(index.kind(index.find("link.jpg").id) == fsops::EntryKind::Link);
#endif
    CHECK(std::string(matchName(index.find("pic3000.jpg").match)) == "None");

    // As many names of the lengths NTFS and exFAT hold, added after the scan (see heldHere): megabytes of
    // names, each found whole with its kind, whether it is ASCII or not.
    const fsops::EntryKind kinds[] = {fsops::EntryKind::File, fsops::EntryKind::Directory,
                                      fsops::EntryKind::Link, fsops::EntryKind::Other};
    auto longName = [](int i) {
        return (i % 2 == 0 ? repeated("\u0158", 300 + i % 200) : std::string(600 + i % 400, 'Q')) +
               std::to_string(i) + ".JPG";
    };
    std::size_t longest = 0;
    for (int i = 0; i < 3000; ++i) {
        index.add(longName(i), kinds[i % 4]);
        longest = std::max(longest, longName(i).size());
    }
    CHECK(index.size() == listed + 3000);
    CHECK(index.longestName() == longest);
    for (int i = 0; i < 3000; i += 7) {
        const NameIndex::Found found = index.find(lowered(longName(i)));
        CHECK(describe(index, found) == expected(Match::OtherCase, longName(i)));
        CHECK(index.kind(found.id) == kinds[i % 4]);
        CHECK(std::string(matchName(index.find(longName(i)).match)) == "Exact");
    }
    for (int i = 0; i < 3000; i += 7)
        CHECK(index.kind(index.find("pic" + std::to_string(i) + ".jpg").id) == fsops::EntryKind::File);
}

TEST_CASE("an index built again keeps nothing of the directory before") {
    const struct {
        const char* name;
        const char* second; // what the index is rebuilt from
        bool readable;
    } cases[] = {
        {"another directory", "directory", true},
        {"missing directory", "missing", false},
        {"a file, not a directory", "file", false},
#ifndef _WIN32
        {"unreadable directory", "unreadable", false},
#endif
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            const std::string second = c.second;
            fixture::TempDir tmp;
            const std::string root = tmp.path();
            const std::string first = root + "/first";
            const std::string other = root + "/second";
            REQUIRE(fixture::makeDir(first));
            REQUIRE(fixture::writeFile(first + "/first.jpg", ""));
            REQUIRE(fixture::writeFile(first + "/" + std::string(200, 'f'), ""));
            if (second == "directory" || second == "unreadable") {
                REQUIRE(fixture::makeDir(other));
                REQUIRE(fixture::writeFile(other + "/second.jpg", ""));
            }
            if (second == "file")
                REQUIRE(fixture::writeFile(other, ""));

            NameIndex index;
            REQUIRE(index.build(first).ok());
            fsops::Outcome built;
#ifndef _WIN32
            if (second == "unreadable") {
                REQUIRE(AsNobody::handOver(root));
                REQUIRE(::chmod(other.c_str(), 0) == 0);
                bool skipped = false;
                {
                    AsNobody nobody;
                    if (nobody.active())
                        built = index.build(other);
                    else
                        skipped = true;
                }
                ::chmod(other.c_str(), 0755);
                if (skipped) {
                    MESSAGE("skipped: running as root without CAP_SETUID: an unreadable directory cannot be "
                            "made to count");
                    continue;
                }
            } else
#endif
            {
                built = index.build(other);
            }

            CHECK(built.ok() == c.readable);
            CHECK(built.reason.empty() == c.readable);
            // Whatever happened, nothing of the first directory may still be found.
            CHECK(std::string(matchName(index.find("FIRST.jpg").match)) == "None");
            CHECK(std::string(matchName(index.find("SECOND.jpg").match)) ==
                  (c.readable ? "OtherCase" : "None"));
            CHECK(index.longestName() == (c.readable ? std::string("second.jpg").size() : 0));
        }
    }
}

TEST_CASE("a large directory is listed whole") {
    // Where the file system orders a large directory by the names' hashes (ext4, as the temporary folder
    // often is), its two halves are listed at once; elsewhere, and when small, in one go. Under Wine every
    // new name is looked for in the whole directory first, so a large one is a few thousand names there.
    const struct {
        const char* name;
        const char* where;
        int files;
    } cases[] = {
        {"temporary folder, a few", "temporary", 5},
#ifdef _WIN32
        {"temporary folder, many", "temporary", 3000},
#else
        {"temporary folder, many", "temporary", 40000},
        {"tmpfs, many", "tmpfs", 40000},
#endif
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            fixture::TempDir tmp;
            const std::string dir = tmp / "Foto";
            REQUIRE(fixture::makeDir(dir));
#ifndef _WIN32
            std::unique_ptr<TmpfsMount> mount;
            if (std::string(c.where) == "tmpfs") {
                TmpfsMount::isolate();
                mount = std::make_unique<TmpfsMount>(dir, "64m");
                if (!mount->mounted()) {
                    MESSAGE("skipped: " << mount->error());
                    continue;
                }
            }
#endif
            Names names;
            for (int i = 0; i < c.files; ++i) {
                names.push_back("p" + std::to_string(i) + (i % 2 ? "B.jpg" : ".jpg"));
                REQUIRE(fixture::writeFile(dir + "/" + names.back(), ""));
            }
            NameIndex index;
            const fsops::Outcome built = index.build(dir);
            REQUIRE_MESSAGE(built.ok(), built.reason);
            CHECK(index.size() == names.size());
            std::vector<bool> seen(names.size(), false);
            for (const std::string& name : names) {
                const NameIndex::Found found = index.find(name);
                REQUIRE_MESSAGE(found.match == Match::Exact, name);
                REQUIRE_MESSAGE(!seen[found.id], name);
                seen[found.id] = true;
                CHECK(index.name(found.id) == std::string_view(name));
            }
        }
    }
}

TEST_CASE("large arrays keep what is written") {
    // Grown one value at a time from the ordinary heap past the size mapped on its own, and through several
    // mappings after it: every value survives each move, and where they are mapped (Linux) the arrays start
    // on a 2 MiB boundary.
    std::vector<std::uint64_t, fsops::LargeArrayAllocator<std::uint64_t>> values;
    const std::size_t count = 3 * fsops::largeArray::kLargeBytes / sizeof(std::uint64_t) + 7;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(i * 2654435761u);
#if defined(__linux__)
        if (values.capacity() * sizeof(std::uint64_t) >= fsops::largeArray::kLargeBytes)
            REQUIRE(reinterpret_cast<std::uintptr_t>(values.data()) % fsops::largeArray::kPiece ==
                    std::uintptr_t(0));
#endif
    }
    for (std::size_t i = 0; i < count; ++i)
        if (values[i] != i * 2654435761u)
            FAIL("value " << i << " was lost");

    // Sizes around the threshold and the pieces' size, written to their last byte and given back.
    for (const std::size_t bytes : {fsops::largeArray::kLargeBytes - 1, fsops::largeArray::kLargeBytes,
                                    fsops::largeArray::kLargeBytes + 1, 5 * fsops::largeArray::kPiece + 1}) {
        std::vector<char, fsops::LargeArrayAllocator<char>> chars(bytes, 'x');
        chars.back() = 'y';
        CHECK(chars[bytes - 2] == 'x');
        CHECK(chars.back() == 'y');
    }
}
