// The file layer's promises on small real folders, one source for Linux and Windows: a move never replaces,
// a copy replaces whole, a directory renames while the run holds it open, a listing gives names beyond ASCII
// as UTF-8, a link moves as itself, long paths work, the lock writes nothing, a snapshot tells a changed
// file from a touched one, a tree moves entry by entry, the moves' fallbacks keep the move's promises, a name
// index lists a directory with its kinds, and the file system's traits are found out without leaving
// anything behind. Then what only Windows has: names in other letter case, a junction, a file held open by
// another program, and a move between two volumes (under Wine a second drive on another file system, named
// by NIMBREL_SECOND_VOLUME; scripts/windows maps one). Cases Wine gets wrong run on real Windows only.
#include "fsops/directory.h"
#include "fsops/entry.h"
#include "fsops/fileOps.h"
#include "fsops/fileSnapshot.h"
#include "fsops/fileSystemProbe.h"
#include "fsops/nameIndex.h"
#include "pathForms.h"
#include "support/doctestStrings.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using fixture::kSeparator;
using fixture::pathOf;

// The names in `dir` as the layer lists them (long paths too), sorted.
std::vector<std::string> names(const std::string& dir) {
    // Lists through an opened directory, not a path iterator, so the names come out exactly as the
    // layer hands them. REQUIRE ends the test case when the folder cannot be opened, since nothing
    // after that would mean anything.
    fsops::Directory d;
    REQUIRE(fsops::Directory::open(dir, d).ok());
    std::vector<std::string> out;
    // A failed listing is reported with the layer's reason through CHECK_MESSAGE but does not stop
    // the test case. The names gathered so far are still returned, so the caller's comparison
    // shows what went missing.
    const fsops::Outcome listed = fsops::listEntries(d, out);
    CHECK_MESSAGE(listed.ok(), listed.reason);
    // Sorted by bytes so callers can compare against literal vectors. Uppercase ASCII sorts before
    // lowercase, so "Foto" comes before "b.jpg". A name starting with a multibyte UTF-8 letter
    // such as "Ž" sorts after every ASCII name.
    std::sort(out.begin(), out.end());
    return out;
}

#ifdef _WIN32
// Looks up an export that Wine's ntdll provides and Windows' does not. ntdll is mapped into every
// Windows process, so GetModuleHandleW finds it without loading anything.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Builds the UTF-16 form through the fixture's own path conversion, so the Windows calls below
// name the same path the fixture writes to.
std::wstring wide(const std::string& s) {
    return pathOf(s).wstring();
}
#endif

// A symbolic link at `link` to `target`; false with the reason where none can be made.
bool makeLink(const std::string& target, const std::string& link, bool directory, std::string& error) {
#ifdef _WIN32
    // The unprivileged flag lets a developer-mode Windows make the link without elevation. The
    // directory flag has to match the target, because a Windows symbolic link records whether it
    // is a file link or a directory link.
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    // On refusal the Win32 error number goes into the reason. The caller decides whether that
    // means skipping the case or failing it.
    if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) {
        error = "CreateSymbolicLink: error " + std::to_string(GetLastError());
        return false;
    }
    // Wine 8 answers success and makes nothing: there these cases are for real Windows only.
    if (GetFileAttributesW(wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        // A success report is only believed once the link's name has attributes.
        // INVALID_FILE_ATTRIBUTES means nothing exists under that name, so false comes back with a
        // reason the caller can show.
        error = "real Windows only: Wine reports a symbolic link made but makes none";
        return false;
    }
    return true;
#else
    // The std::filesystem forms used here report into an error_code instead of throwing. A failure
    // such as a name already taken therefore becomes the returned reason.
    std::error_code failed;
    if (directory)
        fs::create_directory_symlink(pathOf(target), pathOf(link), failed);
    else
        fs::create_symlink(pathOf(target), pathOf(link), failed);
    // The error is written on success too, as the message of a cleared error_code. Callers read it
    // only when false comes back.
    error = failed.message();
    return !failed;
#endif
}

#ifdef _WIN32
// A junction (a mount point reparse point) at `link`, an empty directory made for it, leading to the
// directory `target`; false with the reason where none can be made.
bool makeJunction(const std::string& target, const std::string& link, std::string& error) {
    // The junction needs an existing empty directory to carry its reparse point. If the name is
    // already taken, this fails and nothing is changed.
    if (!CreateDirectoryW(wide(link).c_str(), nullptr)) {
        error = "CreateDirectory: error " + std::to_string(GetLastError());
        return false;
    }
    // A junction stores a full path, so a relative target is first resolved against the current
    // directory.
    const std::wstring printName = fs::absolute(pathOf(target)).wstring();
    const std::wstring substitute = L"\\??\\" + printName;
    // The mount point's reparse data: tag, length, then the two names' offsets and lengths in bytes, and
    // the names themselves, each ended by a null.
    std::vector<char> data(20 + (substitute.size() + printName.size() + 2) * sizeof(wchar_t), 0);
    // Writes a 16-bit field low byte first. A value above 0xffff would lose its high bits, so the
    // two names together must stay within what the 16-bit lengths can hold.
    auto put16 = [&](std::size_t at, std::size_t value) {
        data[at] = char(value & 0xff);
        data[at + 1] = char(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // The tag is copied as four raw bytes in the machine's own order, which on Windows is
    // little-endian like the put16 fields.
    std::memcpy(data.data(), &tag, 4);
    // The data length counts every byte after the first eight. For a target of C:\t, the print
    // name has 4 characters and the substitute 8. The buffer is then 20 + (8 + 4 + 2) * 2 = 48
    // bytes, and this field holds 40.
    put16(4, data.size() - 8);
    // Name offsets are counted from the name buffer at byte 16, and the lengths leave out the
    // nulls. In the C:\t example: substitute offset 0, length 16; print offset 18, because it
    // starts after the substitute's null; print length 8.
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, printName.size() * sizeof(wchar_t));
    // The vector was zero-filled when made, so the null after each copied name is already in
    // place.
    std::memcpy(data.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), printName.c_str(),
                printName.size() * sizeof(wchar_t));
    // Backup semantics are needed to open a directory at all. Open-reparse-point makes the handle
    // refer to the directory itself rather than to anything it might lead to.
    const HANDLE h = CreateFileW(wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD unused = 0;
    // The short-circuit keeps DeviceIoControl from being called with INVALID_HANDLE_VALUE. In that
    // case made is simply false.
    const bool made =
        h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(),
                                                     DWORD(data.size()), nullptr, 0, &unused, nullptr);
    // The failure code is read before CloseHandle, which could otherwise overwrite the last-error
    // value.
    const DWORD failure = GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!made) {
        // The empty directory made above is taken away again, so a failed attempt leaves the name
        // free.
        RemoveDirectoryW(wide(link).c_str());
        error = "FSCTL_SET_REPARSE_POINT: error " + std::to_string(failure);
        return false;
    }
    return true;
}
#endif

} // namespace

TEST_CASE("a move never replaces, and a missing source says so") {
    // Each test case gets its own temporary folder, and `folder / "name"` gives a path string
    // inside it.
    fixture::TempDir folder;
    REQUIRE(fixture::writeFile(folder / "a.jpg", "picture a"));
    REQUIRE(fixture::writeFile(folder / "b.jpg", "picture b"));

    // A move onto an existing name must be refused as TargetExists. The two content checks that
    // follow show that neither file was partly replaced.
    const fsops::Outcome taken = paths::moveFileNoReplace(folder / "a.jpg", folder / "b.jpg");
    CHECK(taken.status == fsops::Status::TargetExists);
    CHECK(fixture::readFile(folder / "a.jpg") == "picture a");
    CHECK(fixture::readFile(folder / "b.jpg") == "picture b");

    const fsops::Outcome moved = paths::moveFileNoReplace(folder / "a.jpg", folder / "c.jpg");
    CHECK(moved.ok());
    CHECK(!fixture::exists(folder / "a.jpg"));
    CHECK(fixture::readFile(folder / "c.jpg") == "picture a");

    // a.jpg left with the previous move, so the same call now has to say SourceMissing rather than
    // give a general failure.
    CHECK(paths::moveFileNoReplace(folder / "a.jpg", folder / "d.jpg").status ==
          fsops::Status::SourceMissing);

    // The forms on open directories keep the same promises.
    REQUIRE(fixture::makeDir(folder / "new"));
    // A clash is planted in the child folder "new" to check the open-directory form, moveFileAt,
    // the same way as the path form.
    REQUIRE(fixture::writeFile(folder / "new" + kSeparator + "c.jpg", "already there"));
    fsops::Directory from, to;
    REQUIRE(fsops::Directory::open(folder.path(), from).ok());
    // "new" is opened relative to the already open parent, not by its full path.
    REQUIRE(fsops::Directory::openAt(from, "new", to).ok());
    CHECK(fsops::moveFileAt(from, "c.jpg", to, "c.jpg").status == fsops::Status::TargetExists);
    CHECK(fixture::readFile(to.pathOf("c.jpg")) == "already there");
    CHECK(fsops::moveFileAt(from, "b.jpg", to, "b.jpg").ok());
    CHECK(fixture::readFile(to.pathOf("b.jpg")) == "picture b");
    // With EntryKind::Directory given explicitly, moveFileAt refuses with Failed instead of moving
    // a directory as if it were a file.
    CHECK(fsops::moveFileAt(from, "new", to, "x", fsops::EntryKind::Directory).status ==
          fsops::Status::Failed);
}

TEST_CASE("a copy replaces the target whole and leaves no temporary behind") {
    fixture::TempDir folder;
    // 3 << 20 is 3,145,728 bytes. The whole-content comparison below would catch a target that
    // holds only part of it.
    REQUIRE(fixture::writeFile(folder / "logo.png", std::string(3 << 20, 'L')));
    REQUIRE(fixture::writeFile(folder / "target.png", "old"));
    const fsops::Outcome copied = paths::copyFileReplace(folder / "logo.png", folder / "target.png");
    REQUIRE(copied.ok());
    // The double parentheses make doctest take the comparison as a single bool, so a failure does
    // not print two strings of several megabytes.
    CHECK((fixture::readFile(folder / "target.png") == std::string(3 << 20, 'L')));
    CHECK((fixture::readFile(folder / "logo.png") == std::string(3 << 20, 'L')));
    // Only the two names remain, so any temporary the copy used must be gone once it reports
    // success.
    CHECK(names(folder.path()) == std::vector<std::string>{"logo.png", "target.png"});

    // Copying a file onto itself is reported as SameFile, and the source is not truncated.
    CHECK(paths::copyFileReplace(folder / "logo.png", folder / "logo.png").status == fsops::Status::SameFile);
    CHECK(paths::copyFileReplace(folder / "none.png", folder / "x.png").status ==
          fsops::Status::SourceMissing);
    // A copy that fails for a missing source creates no target.
    CHECK(!fixture::exists(folder / "x.png"));
}

TEST_CASE("a directory is renamed while it is held open, and never onto another") {
    fixture::TempDir folder;
    REQUIRE(fixture::makeDir(folder / "Foto"));
    REQUIRE(fixture::makeDir(folder / "Empty"));
    REQUIRE(fixture::writeFile(folder / "Foto" + kSeparator + "a.jpg", "a"));

    // Empty is an empty directory, yet the rename onto it is still refused. The next check shows
    // Foto keeps its content.
    CHECK(paths::renameDirectoryNoReplace(folder / "Foto", folder / "Empty").status ==
          fsops::Status::TargetExists);
    CHECK(fixture::exists(folder / "Foto" + kSeparator + "a.jpg"));

    fsops::Directory held;
    // held stays open through the rename below, so the rename must succeed while a handle on the
    // directory exists.
    REQUIRE(fsops::Directory::open(folder / "Foto", held).ok());
    const fsops::Outcome renamed = paths::renameDirectoryNoReplace(folder / "Foto", folder / "Foto-Old");
    CHECK_MESSAGE(renamed.ok(), renamed.reason);
    CHECK(fixture::readFile(folder / "Foto-Old" + kSeparator + "a.jpg") == "a");
    CHECK(paths::renameDirectoryNoReplace(folder / "missing", folder / "x").status ==
          fsops::Status::SourceMissing);
    REQUIRE(fixture::writeFile(folder / "file", "f"));
    // A regular file passed to the directory rename gives Failed rather than being renamed.
    CHECK(paths::renameDirectoryNoReplace(folder / "file", folder / "y").status == fsops::Status::Failed);
}

TEST_CASE("a listing gives every name as UTF-8, directories and files told apart") {
    fixture::TempDir folder;
    // The names include precomposed Czech letters and an uppercase extension. The list is already
    // in byte order, so it doubles as the expected sorted listing.
    const std::vector<std::string> expected = {"a.jpg", "pole-léto.jpg", "sub", "Žluťoučký kůň.JPG"};
    for (const std::string& name : expected)
        if (name == "sub")
            REQUIRE(fixture::makeDir(folder / name));
        else
            REQUIRE(fixture::writeFile(folder / name, name));
    CHECK(names(folder.path()) == expected);
    fsops::Directory dir;
    REQUIRE(fsops::Directory::open(folder.path(), dir).ok());
    CHECK(fsops::kindOf(dir, "sub") == fsops::EntryKind::Directory);
    CHECK(fsops::kindOf(dir, "pole-léto.jpg") == fsops::EntryKind::File);
    // A name that does not exist gives Unknown rather than an error.
    CHECK(fsops::kindOf(dir, "none") == fsops::EntryKind::Unknown);
    long count = 0;
    CHECK(fsops::countEntries(dir, count).ok());
    // 4 means the three files plus sub, with no entries counted for the directory itself or its
    // parent.
    CHECK(count == 4);
    CHECK(fsops::fileExists(folder / "pole-léto.jpg"));
    CHECK(fsops::directoryExists(folder / "sub"));
    // fileExists looks at the kind, not just whether something exists, so it is false for a
    // directory.
    CHECK(!fsops::fileExists(folder / "sub"));
}

TEST_CASE("a link is a link: moved as itself, what it leads to stays") {
    fixture::TempDir folder;
    REQUIRE(fixture::writeFile(folder / "elsewhere.jpg", "not the site's"));
    REQUIRE(fixture::makeDir(folder / "Foto"));
    REQUIRE(fixture::makeDir(folder / "FotoNew"));
    std::string error;
    // A link from Foto/a.jpg to a file outside Foto. Where none can be made, the case ends with a
    // message instead of failing.
    if (!makeLink(folder / "elsewhere.jpg", folder / "Foto" + kSeparator + "a.jpg", false, error)) {
        // Windows gives symbolic links only to administrators and in developer mode; Wine makes none.
        MESSAGE("skipped: no symbolic link can be made here: " << error);
        return;
    }
    fsops::Directory foto, fotoNew;
    REQUIRE(fsops::Directory::open(folder / "Foto", foto).ok());
    REQUIRE(fsops::Directory::open(folder / "FotoNew", fotoNew).ok());
    // kindOf reports the link itself, not what it leads to.
    CHECK(fsops::kindOf(foto, "a.jpg") == fsops::EntryKind::Link);
    fsops::Entry entry;
    REQUIRE(fsops::examineAt(foto, "a.jpg", entry).ok());
    CHECK(entry.kind == fsops::EntryKind::Link);
    // With Links::Followed, examineAt looks through the link and reports the kind of the file it
    // leads to.
    REQUIRE(fsops::examineAt(foto, "a.jpg", entry, fsops::Directory::Links::Followed).ok());
    CHECK(entry.kind == fsops::EntryKind::File);
    std::string target;
    REQUIRE(fsops::linkTargetAt(foto, "a.jpg", target).ok());
    // The recorded target is compared as the exact string given to makeLink, here a full path.
    CHECK(target == folder / "elsewhere.jpg");
    CHECK(fsops::linkTargetAt(foto, "none", target).status == fsops::Status::SourceMissing);
    // The link entry is moved into FotoNew, and the file it leads to keeps its content. Removing
    // the link afterwards also leaves that file alone.
    CHECK(fsops::moveFileAt(foto, "a.jpg", fotoNew, "a.jpg").ok());
    CHECK(fsops::kindOf(fotoNew, "a.jpg") == fsops::EntryKind::Link);
    CHECK(fixture::readFile(folder / "elsewhere.jpg") == "not the site's");
    CHECK(fsops::removeEntryAt(fotoNew, "a.jpg").ok());
    CHECK(fixture::readFile(folder / "elsewhere.jpg") == "not the site's");

    // A link to a directory is no directory of the folder's own unless the caller follows it.
    REQUIRE(makeLink(folder / "FotoNew", folder / "Foto" + kSeparator + "dir", true, error));
    fsops::Directory through;
    // Opening through a directory link is refused by default. Only the explicit Followed option
    // lets openAt go through it.
    CHECK(!fsops::Directory::openAt(foto, "dir", through).ok());
    CHECK(fsops::Directory::openAt(foto, "dir", through, fsops::Directory::Links::Followed).ok());
}

TEST_CASE("an entry says what it is, which file it is and who owns it; a missing one says so") {
    fixture::TempDir folder;
    REQUIRE(fixture::writeFile(folder / "a.jpg", "picture"));
    REQUIRE(fixture::writeFile(folder / "b.jpg", "picture"));
    // second.jpg is a hard link to a.jpg, so the two names are one file. b.jpg has the same bytes
    // but is a separate file, so identity must follow the file and not the content.
    fs::create_hard_link(pathOf(folder / "a.jpg"), pathOf(folder / "second.jpg"));
    REQUIRE(fixture::makeDir(folder / "Foto"));
    REQUIRE(fixture::makeDir(folder / "FotoNew"));
    REQUIRE(fixture::writeFile(folder / "Foto" + kSeparator + "c.jpg", "c"));
    REQUIRE(fixture::writeFile(folder / "FotoNew" + kSeparator + "c.jpg", "c"));
    REQUIRE(fixture::makeDir(folder / "Foto" + kSeparator + "d"));
    REQUIRE(fixture::makeDir(folder / "FotoNew" + kSeparator + "d"));
    fsops::Directory dir, foto, fotoNew;
    REQUIRE(fsops::Directory::open(folder.path(), dir).ok());
    REQUIRE(fsops::Directory::open(folder / "Foto", foto).ok());
    REQUIRE(fsops::Directory::open(folder / "FotoNew", fotoNew).ok());

    struct Case {
        const char* name;
        fsops::Status status;
        fsops::EntryKind kind;
    };
    // Each name is examined both by name under the open directory and by full path. The two must
    // agree on status, kind and identity, and for "none" the two empty results must still compare
    // equal.
    for (const Case& c : {Case{"a.jpg", fsops::Status::Done, fsops::EntryKind::File},
                          Case{"Foto", fsops::Status::Done, fsops::EntryKind::Directory},
                          Case{"none", fsops::Status::SourceMissing, fsops::EntryKind::Unknown}}) {
        CAPTURE(c.name);
        fsops::Entry at, byPath;
        const fsops::Outcome examined = fsops::examineAt(dir, c.name, at);
        CHECK(examined.status == c.status);
        CHECK(at.kind == c.kind);
        CHECK(fsops::examine(folder / c.name, byPath).status == c.status);
        CHECK(byPath.kind == c.kind);
        CHECK(at.identity == byPath.identity);
        if (c.status == fsops::Status::Done) {
            // Whoever runs the tests made them.
            CHECK(at.owner.trusted());
            CHECK(!at.owner.name().empty());
        } else {
            // For a missing entry, the reason must hold the full path, not just the name.
            CHECK(examined.reason.find(folder / c.name) != std::string::npos);
        }
    }

    fsops::Entry first, second, other, opened;
    REQUIRE(fsops::examineAt(dir, "a.jpg", first).ok());
    REQUIRE(fsops::examineAt(dir, "second.jpg", second).ok());
    REQUIRE(fsops::examineAt(dir, "b.jpg", other).ok());
    // The hard-linked pair shares one identity. b.jpg, with identical bytes, has a different one.
    CHECK(first.identity == second.identity);
    CHECK(!(first.identity == other.identity));
    // examine on an open Directory describes the directory itself, and its identity matches the
    // one found by name through the parent.
    REQUIRE(fsops::examine(foto, opened).ok());
    CHECK(opened.kind == fsops::EntryKind::Directory);
    fsops::Entry fotoByName;
    REQUIRE(fsops::examineAt(dir, "Foto", fotoByName).ok());
    CHECK(opened.identity == fotoByName.identity);

    // One file under a name in both directories, and not two files alike, nor two directories.
    CHECK(!fsops::sameFileAt(foto, fotoNew, "c.jpg"));
    CHECK(!fsops::sameFileAt(foto, fotoNew, "d"));
    CHECK(!fsops::sameFileAt(foto, fotoNew, "none"));
    // FotoNew's c.jpg is replaced by a hard link to Foto's, so the same name now leads to one
    // file, and sameFileAt holds.
    fs::remove(pathOf(folder / "FotoNew" + kSeparator + "c.jpg"));
    fs::create_hard_link(pathOf(folder / "Foto" + kSeparator + "c.jpg"),
                         pathOf(folder / "FotoNew" + kSeparator + "c.jpg"));
    CHECK(fsops::sameFileAt(foto, fotoNew, "c.jpg"));

    // target starts non-empty so the next check can show that a failed linkTargetAt on a regular
    // file clears its output.
    std::string target = "left over";
    CHECK(!fsops::linkTargetAt(dir, "a.jpg", target).ok());
    CHECK(target.empty());
}

TEST_CASE("an empty directory is removed, one that holds anything stays and says why") {
    fixture::TempDir folder;
    REQUIRE(fixture::makeDir(folder / "empty"));
    REQUIRE(fixture::makeDir(folder / "full"));
    REQUIRE(fixture::writeFile(folder / "full" + kSeparator + "a.jpg", "a"));
    fsops::Directory dir;
    REQUIRE(fsops::Directory::open(folder.path(), dir).ok());
    // Removing "empty" succeeds twice, because a directory that is already gone counts as removed.
    CHECK(fsops::removeDirectoryAt(dir, "empty").ok());
    CHECK(!fixture::exists(folder / "empty"));
    CHECK(fsops::removeDirectoryAt(dir, "empty").ok());
    // A directory that holds a file gives Failed with its full path in the reason, and the file
    // stays.
    const fsops::Outcome full = fsops::removeDirectoryAt(dir, "full");
    CHECK(full.status == fsops::Status::Failed);
    CHECK(full.reason.find(folder / "full") != std::string::npos);
    CHECK(fixture::readFile(folder / "full" + kSeparator + "a.jpg") == "a");
}

#ifndef _WIN32
TEST_CASE("an owner is named by login, or by number where it has none") {
    fsops::Owner root;
    // uid 0 is always trusted and named through the user database.
    root.uid = 0;
    CHECK(root.trusted());
    CHECK(root.name() == "root");
    fsops::Owner stranger;
    // 3999999999 fits in a 32-bit uid but is expected to have no login, so its name falls back to
    // "user " followed by the number. It counts as trusted only if the tests themselves run under
    // that uid.
    stranger.uid = 3999999999u;
    CHECK(stranger.trusted() == (::geteuid() == 3999999999u));
    CHECK(stranger.name() == "user 3999999999");
}
#endif

TEST_CASE("paths longer than 260 characters") {
    fixture::TempDir folder;
    // Twelve segments of 30 letters ('a' to 'l'), each with a separator, add 372 characters. The
    // length check above 400 then holds when the temporary folder's own path is longer than 28
    // characters.
    std::string deep = folder.path();
    for (int i = 0; i < 12; ++i)
        deep += kSeparator + std::string(30, char('a' + i));
    REQUIRE(deep.size() > 400);
    // One call must make all twelve missing levels.
    REQUIRE(paths::createPath(deep).ok());
    CHECK(fsops::directoryExists(deep));
    const std::string file = deep + kSeparator + "picture.jpg";
    // The source is written at a short path and then copied in, so only the layer's own operations
    // have to handle the long path.
    REQUIRE(fixture::writeFile(folder / "picture.jpg", "deep"));
    CHECK(paths::copyFileReplace(folder / "picture.jpg", file).ok());
    CHECK(paths::moveFileNoReplace(file, deep + kSeparator + "moved.jpg").ok());
    CHECK(fsops::fileExists(deep + kSeparator + "moved.jpg"));
    // The deep folder lists only moved.jpg, so the move left nothing under picture.jpg.
    CHECK(names(deep) == std::vector<std::string>{"moved.jpg"});
}

TEST_CASE("one lock a folder, and it writes nothing there") {
    fixture::TempDir folder;
    fsops::DirectoryLock first, second;
    // state starts as Failed, so each later check shows that acquire actually wrote it.
    fsops::DirectoryLock::State state = fsops::DirectoryLock::State::Failed;
    REQUIRE(first.acquire(folder.path(), state).ok());
    CHECK(state == fsops::DirectoryLock::State::Held);
    // A second lock object on the same folder is refused as Busy, even within the same process,
    // and gives a reason.
    const fsops::Outcome busy = second.acquire(folder.path(), state);
    CHECK(state == fsops::DirectoryLock::State::Busy);
    CHECK(busy.status == fsops::Status::Failed);
    CHECK(!busy.reason.empty());
    // The locked folder still lists nothing, so holding the lock created no file there.
    CHECK(names(folder.path()).empty());
    // Expected to be empty for a local temporary folder.
    CHECK(first.sharedFileSystem().empty());
    first.release();
    // Once the first holder releases, the second object can take the lock.
    CHECK(second.acquire(folder.path(), state).ok());
    CHECK(state == fsops::DirectoryLock::State::Held);
    fsops::DirectoryLock missing;
    // Locking a folder that does not exist gives SourceMissing, leaves state at Failed, and names
    // the folder in the reason.
    const fsops::Outcome none = missing.acquire(folder / "none", state);
    CHECK(state == fsops::DirectoryLock::State::Failed);
    CHECK(none.status == fsops::Status::SourceMissing);
    CHECK(none.reason.find("none") != std::string::npos);
}

TEST_CASE("a snapshot tells a changed file from one only touched") {
    fixture::TempDir folder;
    const std::string db = folder / "Vardun.dll";
    REQUIRE(fixture::writeFile(db, "database bytes"));
    fsops::FileSnapshot snapshot;
    // The snapshot is taken once, and every later sameAs compares the file as it is now against
    // that one record.
    REQUIRE(snapshot.take(db).ok());
    CHECK(snapshot.sameAs(db));

    // The same bytes written again: a new modification time, the same file.
    REQUIRE(fixture::writeFile(db, "database bytes"));
    // The modification time is pushed an hour ahead, so it surely differs from the recorded one
    // even where timestamps are coarse. sameAs must still hold because the bytes are unchanged.
    fs::last_write_time(pathOf(db), fs::last_write_time(pathOf(db)) + std::chrono::hours(1));
    CHECK(snapshot.sameAs(db));

    REQUIRE(fixture::writeFile(db, "database BYTES"));
    // Same length, different bytes: sameAs turns false, so the comparison goes beyond size and
    // time. A missing path also compares unequal instead of failing.
    CHECK(!snapshot.sameAs(db));
    CHECK(!snapshot.sameAs(folder / "none"));
    fsops::FileSnapshot unreadable;
    // take on a missing path fails, with the full path in its reason.
    const fsops::Outcome missing = unreadable.take(folder / "none");
    CHECK(!missing.ok());
    CHECK(missing.reason.find(folder / "none") != std::string::npos);
}

TEST_CASE("a tree moves entry by entry, and finishes a move that was cut off") {
    fixture::TempDir folder;
    const std::string from = folder / "Foto";
    const std::string to = folder / "Foto-Old";
    // Foto holds one file at each of its three levels, and the target Foto-Old already exists, so
    // the tree lands at Foto-Old/Foto.
    REQUIRE(fixture::makePath(from + kSeparator + "sub" + kSeparator + "deeper"));
    REQUIRE(fixture::makeDir(to));
    REQUIRE(fixture::writeFile(from + kSeparator + "a.jpg", "a"));
    REQUIRE(fixture::writeFile(from + kSeparator + "sub" + kSeparator + "b.jpg", "b"));
    REQUIRE(
        fixture::writeFile(from + kSeparator + "sub" + kSeparator + "deeper" + kSeparator + "č.jpg", "c"));
    fsops::Directory base, target;
    REQUIRE(fsops::Directory::open(folder.path(), base).ok());
    REQUIRE(fsops::Directory::open(to, target).ok());

    // A move cut off after the first file: the same file already in place is no clash.
    REQUIRE(fixture::makeDir(to + kSeparator + "Foto"));
    // An identical a.jpg already at the target stands in for a run that stopped partway, and
    // moveTreeAt must carry on past it.
    REQUIRE(fixture::writeFile(to + kSeparator + "Foto" + kSeparator + "a.jpg", "a"));
    const fsops::Outcome moved = fsops::moveTreeAt(base, "Foto", target);
    CHECK_MESSAGE(moved.ok(), moved.reason);
    // The source is gone afterwards, including its emptied subdirectories.
    CHECK(!fixture::exists(from));
    const std::string now = to + kSeparator + "Foto";
    CHECK(names(now) == std::vector<std::string>{"a.jpg", "sub"});
    CHECK(fixture::readFile(now + kSeparator + "sub" + kSeparator + "b.jpg") == "b");
    CHECK(fixture::readFile(now + kSeparator + "sub" + kSeparator + "deeper" + kSeparator + "č.jpg") == "c");

    // Run again with the source gone, the tree move reports SourceMissing.
    CHECK(fsops::moveTreeAt(base, "Foto", target).status == fsops::Status::SourceMissing);

    // Another file of the same name is a clash: it stays, and so does the source's.
    REQUIRE(fixture::makeDir(from));
    // The recreated source has a different a.jpg. That is a real clash, and both files must
    // survive it.
    REQUIRE(fixture::writeFile(from + kSeparator + "a.jpg", "another a"));
    const fsops::Outcome clash = fsops::moveTreeAt(base, "Foto", target);
    CHECK(clash.status == fsops::Status::TargetExists);
    CHECK(fixture::readFile(from + kSeparator + "a.jpg") == "another a");
    CHECK(fixture::readFile(now + kSeparator + "a.jpg") == "a");
}

// The ways a move falls back where the usual one is refused keep its promises on any file system.
TEST_CASE("the moves' fallbacks never replace, and say what happened") {
    // Pairs the path form and the open-directory form of one fallback, so the same checks run on
    // both.
    struct Way {
        const char* name;
        fsops::Outcome (*onPaths)(const std::string&, const std::string&);
        fsops::Outcome (*at)(const fsops::Directory&, const std::string&, const fsops::Directory&,
                             const std::string&);
    };
    // The loop runs the whole case once per fallback, each time in a fresh folder.
    const Way ways[] = {{"by link", paths::moveByLink, fsops::fallback::moveByLinkAt},
                        {"by copy", paths::moveByCopy, fsops::fallback::moveByCopyAt}};
    for (const Way& way : ways) {
        CAPTURE(way.name);
        fixture::TempDir folder;
        REQUIRE(fixture::makeDir(folder / "new"));
        REQUIRE(fixture::makeDir(folder / "dir"));
        REQUIRE(fixture::writeFile(folder / "a.jpg", "picture a"));
        REQUIRE(fixture::writeFile(folder / "b.jpg", "picture b"));
        REQUIRE(fixture::writeFile(folder / "new" + kSeparator + "b.jpg", "already there"));

        // Both forms must refuse a taken name and leave both files as they were, just as the usual
        // move does.
        CHECK(way.onPaths(folder / "a.jpg", folder / "b.jpg").status == fsops::Status::TargetExists);
        CHECK(fixture::readFile(folder / "a.jpg") == "picture a");
        CHECK(fixture::readFile(folder / "b.jpg") == "picture b");
        const fsops::Outcome moved = way.onPaths(folder / "a.jpg", folder / "c.jpg");
        CHECK_MESSAGE(moved.ok(), moved.reason);
        CHECK(!fixture::exists(folder / "a.jpg"));
        CHECK(fixture::readFile(folder / "c.jpg") == "picture a");
        CHECK(way.onPaths(folder / "a.jpg", folder / "d.jpg").status == fsops::Status::SourceMissing);
        // A directory handed to a file fallback gives Failed and stays where it is.
        CHECK(way.onPaths(folder / "dir", folder / "e").status == fsops::Status::Failed);
        CHECK(fixture::exists(folder / "dir"));

        fsops::Directory from, to;
        REQUIRE(fsops::Directory::open(folder.path(), from).ok());
        REQUIRE(fsops::Directory::openAt(from, "new", to).ok());
        CHECK(way.at(from, "b.jpg", to, "b.jpg").status == fsops::Status::TargetExists);
        CHECK(fixture::readFile(folder / "b.jpg") == "picture b");
        CHECK(fixture::readFile(to.pathOf("b.jpg")) == "already there");
        CHECK(way.at(from, "c.jpg", to, "c.jpg").ok());
        CHECK(fixture::readFile(to.pathOf("c.jpg")) == "picture a");
        // After c.jpg moves out, the folder holds b.jpg, dir and new, and new holds b.jpg and
        // c.jpg. No link or copy leftovers from either fallback remain.
        CHECK(names(folder.path()) == std::vector<std::string>{"b.jpg", "dir", "new"});
        CHECK(names(to.path()) == std::vector<std::string>{"b.jpg", "c.jpg"});
    }

    fixture::TempDir folder;
    REQUIRE(fixture::makePath(folder / "Foto" + kSeparator + "inner"));
    REQUIRE(fixture::makeDir(folder / "Empty"));
    // The checked rename refuses an existing, empty target directory.
    CHECK(paths::renameDirectoryChecked(folder / "Foto", folder / "Empty").status ==
          fsops::Status::TargetExists);
    CHECK(fixture::exists(folder / "Foto" + kSeparator + "inner"));
    fsops::Directory parent;
    REQUIRE(fsops::Directory::open(folder.path(), parent).ok());
    // The open-directory form renames within the parent. A second call finds Foto gone and reports
    // SourceMissing.
    CHECK(fsops::fallback::renameDirectoryCheckedAt(parent, "Foto", "Foto-Old").ok());
    CHECK(fixture::exists(folder / "Foto-Old" + kSeparator + "inner"));
    CHECK(fsops::fallback::renameDirectoryCheckedAt(parent, "Foto", "Foto-Old").status ==
          fsops::Status::SourceMissing);
}

TEST_CASE("a name index lists a directory once, with each entry's kind") {
    fixture::TempDir folder;
    // Later lookups differ from these names only in letter case. ř and Ž need case folding beyond
    // ASCII.
    for (const char* name : {"car12.jpg", "CAR12B.JPG", "řepa.jpg", "Žluťoučký kůň.JPG"})
        REQUIRE(fixture::writeFile(folder / name, name));
    REQUIRE(fixture::makeDir(folder / "sub"));
    fsops::NameIndex index;
    const fsops::Outcome built = index.build(folder.path());
    REQUIRE_MESSAGE(built.ok(), built.reason);
    // Five entries: the four files and sub.
    CHECK(index.size() == 5);
    // The length is in UTF-8 bytes. "Žluťoučký kůň.JPG" has 17 characters but 23 bytes, because
    // six of its letters take two bytes each.
    CHECK(index.longestName() == std::string("Žluťoučký kůň.JPG").size());
    const struct {
        const char* asked;
        fsops::NameIndex::Match match;
        const char* found;
        fsops::EntryKind kind;
    } cases[] = {
        {"car12.jpg", fsops::NameIndex::Match::Exact, "car12.jpg", fsops::EntryKind::File},
        {"car12b.jpg", fsops::NameIndex::Match::OtherCase, "CAR12B.JPG", fsops::EntryKind::File},
        {"ŘEPA.JPG", fsops::NameIndex::Match::OtherCase, "řepa.jpg", fsops::EntryKind::File},
        {"žluťoučký kůň.jpg", fsops::NameIndex::Match::OtherCase, "Žluťoučký kůň.JPG",
         fsops::EntryKind::File},
        {"SUB", fsops::NameIndex::Match::OtherCase, "sub", fsops::EntryKind::Directory},
        {"car13.jpg", fsops::NameIndex::Match::None, "", fsops::EntryKind::Unknown},
    };
    for (const auto& c : cases) {
        CAPTURE(c.asked);
        // Exact means the bytes match. OtherCase means only a case-folded form matches, and the
        // stored spelling is returned. None carries kNone, so name and kind are not asked for.
        const fsops::NameIndex::Found found = index.find(c.asked);
        CHECK(found.match == c.match);
        if (found.id == fsops::NameIndex::kNone)
            continue;
        CHECK(index.name(found.id) == c.found);
        CHECK(index.kind(found.id) == c.kind);
    }

    // Built again from a folder it cannot list, nothing of the first listing stays.
    const fsops::Outcome missing = index.build(folder / "none");
    CHECK(missing.status == fsops::Status::SourceMissing);
    CHECK(!missing.reason.empty());
    CHECK(index.size() == 0);
    CHECK(index.find("car12.jpg").match == fsops::NameIndex::Match::None);
    fixture::TempDir empty;
    // An empty folder builds successfully with nothing in it.
    CHECK(index.build(empty.path()).ok());
    CHECK(index.size() == 0);
}

TEST_CASE("what the file system does with names is found out and leaves nothing behind") {
    fixture::TempDir folder;
    REQUIRE(fixture::writeFile(folder / "a.jpg", "a"));
    fsops::Directory dir;
    REQUIRE(fsops::Directory::open(folder.path(), dir).ok());
    fsops::FileSystemTraits traits;
    // Set to false before the probe, so the check after it shows the probe itself set it.
    traits.listsStoredNames = false;
#ifdef _WIN32
    // Under Wine a drive may be a host's FUSE mount: the volume is tried out there, never only asked.
    CHECK(fsops::worthTryingOut(dir) == underWine());
#endif
    // The probe tries things out inside the folder. The listing afterwards must still hold only
    // a.jpg.
    const fsops::Outcome probed = fsops::probeFileSystem(dir, traits);
    REQUIRE_MESSAGE(probed.ok(), probed.reason);
    // The test's own folder keeps names as created, and renamed directories whole.
    CHECK(traits.listsStoredNames);
    CHECK(traits.renameKeepsDirectoryContents);
    CHECK(traits.refusedRenameKeepsFile);
    CHECK(names(folder.path()) == std::vector<std::string>{"a.jpg"});

    REQUIRE(fixture::makePath(folder / "sub" + kSeparator + "léto"));
    REQUIRE(fixture::writeFile(folder / "sub" + kSeparator + "léto" + kSeparator + "b.jpg", "b"));
    REQUIRE(fixture::writeFile(folder / "sub" + kSeparator + "č.jpg", "c"));
    std::string example;
    long count = 0;
    // Walks below dir. Only léto and č.jpg have bytes beyond ASCII, while b.jpg inside léto does
    // not count, so the count is 2. The example is the full path of either one, whichever the walk
    // meets first.
    CHECK(fsops::countNamesBeyondAscii(dir, count, example).ok());
    CHECK(count == 2);
    CHECK((example == folder / "sub" + kSeparator + "léto" ||
           example == folder / "sub" + kSeparator + "č.jpg"));
}

// A site user who may write to the data folder swaps a directory the run holds open, after it was opened and
// before an entry of it is used: for another directory holding the same names, or for a link (a junction on
// Windows) to such a directory elsewhere. Every operation on the open directory must still act on the
// directory that was opened, and leave the planted one alone.
TEST_CASE("a directory swapped while it is held open does not lead an operation elsewhere") {
    // Swapped chooses which opened directory is moved away. SwapFor chooses what takes its name:
    // the planted directory, or a link to it.
    enum class Swapped { Foto, FotoNew };
    enum class SwapFor { Directory, Link };
    // Where each directory is once the swap is done: the ones that were opened, and the planted one.
    struct After {
        // Full paths after the swap: the opened directories, one of them now at its "-away" name,
        // and the planted directory.
        std::string foto, fotoNew, planted;
    };
    struct Race {
        const char* operation;
        Swapped swapped;
        // Wine 8 keeps the path an entry was opened by and renames or removes it by that path, so there a
        // swapped directory redirects these; on Windows the handle decides.
        bool byRecordedPathUnderWine;
        // act gets the directories opened before the swap. check gets the After paths, to confirm
        // the work landed in the opened directory.
        std::function<fsops::Outcome(const fsops::Directory& foto, const fsops::Directory& fotoNew)> act;
        std::function<void(const After&)> check;
    };
    // The separator as a one-character string, so paths can be joined with + on std::string.
    const std::string sep(1, kSeparator);
    const std::vector<Race> races = {
        {"a move's source", Swapped::Foto, true,
         [](const auto& foto, const auto& fotoNew) {
             // The file must arrive in FotoNew and be gone from the opened Foto, which now sits at
             // Foto-away.
             return fsops::moveFileAt(foto, "a.jpg", fotoNew, "a.jpg");
         },
         [&](const After& at) {
             CHECK(fixture::readFile(at.fotoNew + sep + "a.jpg") == "the site's");
             CHECK(!fixture::exists(at.foto + sep + "a.jpg"));
         }},
        {"a move's target", Swapped::FotoNew, true,
         [](const auto& foto, const auto& fotoNew) {
             return fsops::moveFileAt(foto, "a.jpg", fotoNew, "moved.jpg");
         },
         [&](const After& at) { CHECK(fixture::readFile(at.fotoNew + sep + "moved.jpg") == "the site's"); }},
        {"a copy's source", Swapped::Foto, false,
         [](const auto& foto, const auto& fotoNew) {
             return fsops::copyFileReplaceAt(foto, "a.jpg", fotoNew, "copy.jpg");
         },
         [&](const After& at) { CHECK(fixture::readFile(at.fotoNew + sep + "copy.jpg") == "the site's"); }},
        {"a copy's target", Swapped::FotoNew, true,
         [](const auto& foto, const auto& fotoNew) {
             return fsops::copyFileReplaceAt(foto, "a.jpg", fotoNew, "copy.jpg");
         },
         [&](const After& at) { CHECK(fixture::readFile(at.fotoNew + sep + "copy.jpg") == "the site's"); }},
        {"a removal", Swapped::Foto, true,
         [](const auto& foto, const auto&) { return fsops::removeEntryAt(foto, "a.jpg"); },
         [&](const After& at) { CHECK(!fixture::exists(at.foto + sep + "a.jpg")); }},
        {"a listing", Swapped::Foto, false,
         [](const auto& foto, const auto&) {
             std::vector<std::string> listed;
             fsops::Outcome outcome = fsops::listEntries(foto, listed);
             std::sort(listed.begin(), listed.end());
             // The listing through foto must show the opened directory's names, not planted.jpg.
             CHECK(listed == std::vector<std::string>{"a.jpg", "sub"});
             return outcome;
         },
         [](const After&) {}},
        {"a directory opened inside", Swapped::Foto, false,
         [](const auto& foto, const auto&) {
             fsops::Directory sub;
             fsops::Outcome outcome = fsops::Directory::openAt(foto, "sub", sub);
             std::vector<std::string> listed;
             if (outcome.ok())
                 outcome = fsops::listEntries(sub, listed);
             // The subdirectory opened through foto is the opened directory's own sub, holding
             // inner.jpg rather than the planted file.
             CHECK(listed == std::vector<std::string>{"inner.jpg"});
             return outcome;
         },
         [](const After&) {}},
        {"a tree move", Swapped::Foto, true,
         [](const auto& foto, const auto& fotoNew) { return fsops::moveTreeAt(foto, "sub", fotoNew); },
         [&](const After& at) {
             // The opened sub, with its file, ends up in FotoNew, and nothing named sub is left in
             // the opened Foto.
             CHECK(fixture::readFile(at.fotoNew + sep + "sub" + sep + "inner.jpg") == "the site's inner");
             CHECK(!fixture::exists(at.foto + sep + "sub"));
         }},
        {"a directory rename", Swapped::Foto, true,
         [](const auto& foto, const auto&) { return fsops::renameDirectoryAt(foto, "sub", "renamed"); },
         [&](const After& at) { CHECK(fixture::exists(at.foto + sep + "renamed" + sep + "inner.jpg")); }},
    };
    // Nine races times two kinds of swap: each combination is built from scratch.
    for (const Race& race : races) {
        for (const SwapFor swapFor : {SwapFor::Directory, SwapFor::Link}) {
            const std::string operation = race.operation;
            const std::string swappedFor = swapFor == SwapFor::Link ? "a link" : "another directory";
            CAPTURE(operation);
            CAPTURE(swappedFor);
#ifdef _WIN32
            // The races marked here act by recorded path under Wine, so they are skipped there
            // with a message.
            if (race.byRecordedPathUnderWine && underWine()) {
                MESSAGE("real Windows only: " << race.operation
                                              << ": Wine renames and removes an entry by the path it was "
                                                 "opened by, not through the directory's handle");
                continue;
            }
#endif
            // A fresh folder for each combination, because every race changes its layout.
            fixture::TempDir folder;
            REQUIRE(fixture::makePath(folder / "Foto" + sep + "sub"));
            REQUIRE(fixture::makeDir(folder / "FotoNew"));
            REQUIRE(fixture::writeFile(folder / "Foto" + sep + "a.jpg", "the site's"));
            REQUIRE(
                fixture::writeFile(folder / "Foto" + sep + "sub" + sep + "inner.jpg", "the site's inner"));
            // The same names and more, where the site user would have the run work instead.
            REQUIRE(fixture::makePath(folder / "planted" + sep + "sub"));
            REQUIRE(fixture::writeFile(folder / "planted" + sep + "a.jpg", "planted"));
            REQUIRE(fixture::writeFile(folder / "planted" + sep + "planted.jpg", "planted"));
            REQUIRE(fixture::writeFile(folder / "planted" + sep + "sub" + sep + "planted.jpg", "planted"));
            fsops::Directory data, foto, fotoNew;
            REQUIRE(fsops::Directory::open(folder.path(), data).ok());
            // Both directories are opened before the swap. From then on, only these handles are
            // used.
            REQUIRE(fsops::Directory::openAt(data, "Foto", foto).ok());
            REQUIRE(fsops::Directory::openAt(data, "FotoNew", fotoNew).ok());

            const std::string swappedName = race.swapped == Swapped::Foto ? "Foto" : "FotoNew";
            // The opened directory is renamed away, which keeps its handle valid, and its old name
            // is then taken by the planted directory or a link to it.
            fs::rename(pathOf(folder / swappedName), pathOf(folder / swappedName + "-away"));
            // Starts from the names before the swap; the next line points the swapped one at its
            // "-away" name.
            After at{folder / "Foto", folder / "FotoNew", folder / "planted"};
            (race.swapped == Swapped::Foto ? at.foto : at.fotoNew) = folder / swappedName + "-away";
            if (swapFor == SwapFor::Directory) {
                // With a directory swap, the planted directory itself now carries the swapped
                // name, so at.planted follows it.
                fs::rename(pathOf(folder / "planted"), pathOf(folder / swappedName));
                at.planted = folder / swappedName;
            } else {
                std::string error;
#ifdef _WIN32
                // On Windows a junction stands in for the link. Where none can be made, the case
                // fails on Windows and only reports under Wine.
                if (!makeJunction(folder / "planted", folder / swappedName, error)) {
                    if (underWine())
                        MESSAGE("real Windows only: Wine makes no junction (" << error << ")");
                    else
                        FAIL_CHECK("no junction can be made: " << error);
                    // Skips only this combination and goes on to the next.
                    continue;
                }
#else
                REQUIRE_MESSAGE(makeLink(folder / "planted", folder / swappedName, true, error), error);
#endif
            }

            // The operation must succeed, and the race's own checks must find its effect in the
            // opened directory.
            const fsops::Outcome outcome = race.act(foto, fotoNew);
            CHECK_MESSAGE(outcome.ok(), outcome.reason);
            race.check(at);
            // The planted directory is as it was.
            CHECK(names(at.planted) == std::vector<std::string>{"a.jpg", "planted.jpg", "sub"});
            // The planted directory keeps its names and its a.jpg content, showing nothing acted
            // on it.
            CHECK(fixture::readFile(at.planted + sep + "a.jpg") == "planted");
            CHECK(names(at.planted + sep + "sub") == std::vector<std::string>{"planted.jpg"});
        }
    }
}

#ifdef _WIN32

TEST_CASE("Windows: names in other letter case lead to the same file") {
    fixture::TempDir folder;
    REQUIRE(fixture::makeDir(folder / "foto"));
    REQUIRE(fixture::writeFile(folder / "foto" + kSeparator + "a.jpg", "a"));
    // Lookups in other letter case reach foto/a.jpg, both to check existence and to move the file.
    CHECK(fsops::fileExists(folder / "FOTO" + kSeparator + "A.JPG"));
    CHECK(paths::moveFileNoReplace(folder / "FOTO" + kSeparator + "A.JPG", folder / "b.jpg").ok());
    CHECK(fixture::readFile(folder / "b.jpg") == "a");

    REQUIRE(fixture::writeFile(folder / "x.jpg", "x"));
    if (underWine()) {
        // Wine keeps x.jpg and X.JPG apart on a Linux file system, and a rename that changes only the letter
        // case reports success but keeps the old name; on NTFS both are one name.
        MESSAGE("real Windows only: a name taken in other letter case, and a rename of letter case alone");
        return;
    }
    // X.JPG and the existing x.jpg are one name here, so the move is refused as TargetExists.
    CHECK(paths::moveFileNoReplace(folder / "b.jpg", folder / "X.JPG").status == fsops::Status::TargetExists);
    // A rename that changes only letter case must succeed, and the listing must then show the new
    // spelling, "Foto".
    CHECK(paths::renameDirectoryNoReplace(folder / "foto", folder / "Foto").ok());
    CHECK(names(folder.path()) == std::vector<std::string>{"Foto", "b.jpg", "x.jpg"});
}

TEST_CASE("Windows: a junction is a link, as a symbolic link is") {
    fixture::TempDir folder;
    REQUIRE(fixture::makePath(folder / "elsewhere" + kSeparator + "inner"));
    REQUIRE(fixture::writeFile(folder / "elsewhere" + kSeparator + "a.jpg", "not the site's"));
    REQUIRE(fixture::makeDir(folder / "Foto"));
    REQUIRE(fixture::makeDir(folder / "Foto-Old"));
    std::string error;
    // A junction inside Foto leads to elsewhere. Failing to make one is a failure on Windows and a
    // message under Wine.
    if (!makeJunction(folder / "elsewhere", folder / "Foto" + kSeparator + "j", error)) {
        if (underWine())
            MESSAGE("real Windows only: Wine makes no junction (" << error << ")");
        else
            FAIL_CHECK("no junction can be made: " << error);
        return;
    }
    fsops::Directory foto, old;
    REQUIRE(fsops::Directory::open(folder / "Foto", foto).ok());
    REQUIRE(fsops::Directory::open(folder / "Foto-Old", old).ok());
    // A junction is reported as Link, the same kind a symbolic link gets.
    CHECK(fsops::kindOf(foto, "j") == fsops::EntryKind::Link);
    fsops::NameIndex index;
    // A name index built from an open directory also reports the junction as Link.
    REQUIRE(index.build(foto).ok());
    CHECK(index.kind(index.find("j").id) == fsops::EntryKind::Link);
    fsops::Directory through;
    // Without Followed, openAt refuses to go through the junction.
    CHECK(!fsops::Directory::openAt(foto, "j", through).ok());
    // The junction's path is not a file that can be copied, so the copy gives Failed.
    CHECK(paths::copyFileReplace(foto.pathOf("j"), folder / "copy").status == fsops::Status::Failed);

    // Moved as itself, and removed as itself: what it leads to stays whole.
    CHECK(fsops::moveTreeAt(foto, "j", old).ok());
    CHECK(fsops::kindOf(old, "j") == fsops::EntryKind::Link);
    CHECK(fsops::removeEntryAt(old, "j").ok());
    // After the move and the removal, Foto-Old is empty while elsewhere keeps both its entries and
    // its file's content.
    CHECK(names(folder / "Foto-Old").empty());
    CHECK(names(folder / "elsewhere") == std::vector<std::string>{"a.jpg", "inner"});
    CHECK(fixture::readFile(folder / "elsewhere" + kSeparator + "a.jpg") == "not the site's");
}

TEST_CASE("Windows: a file another program holds open is not moved, and says so") {
    fixture::TempDir folder;
    REQUIRE(fixture::makeDir(folder / "FotoNew"));
    const std::string picture = folder / "a.jpg";
    REQUIRE(fixture::writeFile(picture, "held"));
    // As a web server or a virus scanner holds a file: shared for reading only.
    const HANDLE held = CreateFileW(wide(picture).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The file is shared for reading only. A rename needs delete access, which that share mode
    // withholds, so the move has to fail.
    REQUIRE(held != INVALID_HANDLE_VALUE);
    const fsops::Outcome outcome =
        paths::moveFileNoReplace(picture, folder / "FotoNew" + kSeparator + "a.jpg");
    // The handle is closed as soon as the move has been tried, so the retry at the end finds the
    // file free.
    CloseHandle(held);
    CHECK(outcome.status == fsops::Status::Failed);
    // The reason is compared exactly: the full path followed by " is in use by another program".
    CHECK(outcome.reason == picture + " is in use by another program");
    CHECK(fixture::readFile(picture) == "held");
    CHECK(!fixture::exists(folder / "FotoNew" + kSeparator + "a.jpg"));
    CHECK(paths::moveFileNoReplace(picture, folder / "FotoNew" + kSeparator + "a.jpg").ok());
}

TEST_CASE("Windows: a move to another volume is a copy, whole before the source goes") {
    const char* second = std::getenv("NIMBREL_SECOND_VOLUME");
    // No second volume is named in the environment, so the case ends with a message.
    if (second == nullptr || *second == '\0') {
        MESSAGE("skipped: NIMBREL_SECOND_VOLUME names no second volume");
        return;
    }
    fixture::TempDir here;
    // A temporary folder on the second volume.
    fixture::TempDir there(second);
    // 2 << 20 is 2,097,152 bytes, compared whole after the move.
    REQUIRE(fixture::writeFile(here / "a.jpg", std::string(2 << 20, 'A')));
    REQUIRE(fixture::writeFile(there / "taken.jpg", "taken"));
    REQUIRE(fixture::writeFile(here / "b.jpg", "b"));

    // A move across volumes cannot be a rename. The file must arrive complete and the source must
    // then be gone.
    const fsops::Outcome moved = paths::moveFileNoReplace(here / "a.jpg", there / "a.jpg");
    CHECK_MESSAGE(moved.ok(), moved.reason);
    CHECK(!fixture::exists(here / "a.jpg"));
    CHECK((fixture::readFile(there / "a.jpg") == std::string(2 << 20, 'A')));

    // The move across volumes also refuses a taken name, and both files keep their content.
    CHECK(paths::moveFileNoReplace(here / "b.jpg", there / "taken.jpg").status ==
          fsops::Status::TargetExists);
    CHECK(fixture::readFile(here / "b.jpg") == "b");
    CHECK(fixture::readFile(there / "taken.jpg") == "taken");
    // The target folder holds only the two names, so no temporary remains from the copy.
    CHECK(names(there.path()) == std::vector<std::string>{"a.jpg", "taken.jpg"});

    // A tree moved entry by entry to the other volume: each file copied whole, then the source gone.
    REQUIRE(fixture::makePath(here / "Foto" + kSeparator + "sub"));
    REQUIRE(fixture::writeFile(here / "Foto" + kSeparator + "c.jpg", "c"));
    REQUIRE(fixture::writeFile(here / "Foto" + kSeparator + "sub" + kSeparator + "d.jpg", "d"));
    fsops::Directory from, to;
    REQUIRE(fsops::Directory::open(here.path(), from).ok());
    REQUIRE(fsops::Directory::open(there.path(), to).ok());
    // The tree move across volumes copies each file and removes the source tree once it is done.
    const fsops::Outcome tree = fsops::moveTreeAt(from, "Foto", to);
    CHECK_MESSAGE(tree.ok(), tree.reason);
    CHECK(!fixture::exists(here / "Foto"));
    CHECK(fixture::readFile(there / "Foto" + kSeparator + "c.jpg") == "c");
    CHECK(fixture::readFile(there / "Foto" + kSeparator + "sub" + kSeparator + "d.jpg") == "d");
}

#endif
