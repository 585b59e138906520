// What a volume does with names, on Windows. The file systems Windows mounts (NTFS, FAT, exFAT, ReFS, a share
// through the SMB client) keep a renamed directory's contents and a file whose rename they refuse; whether a
// listing shows names as they were created is the volume's FILE_CASE_PRESERVED_NAMES flag (NTFS, FAT with
// long names and exFAT set it; a share passes on what its server says). Under Wine a drive may be any
// directory of the host, a FUSE mount too, and the FUSE FAT driver loses what a renamed directory holds:
// there all three are tried out with scratch entries, as on a FUSE mount elsewhere. Every volume here is a
// Windows one.
#include "fsops/fileSystemProbe.h"

#include "fsops/fileOps.h"
#include "fsops/probeListing.h"
#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"
#include "text/utf16.h"

#include <vector>

namespace fsops {

using namespace windows;

namespace {

// Wine's ntdll says what it is; Windows' has no such export.
bool runsUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

bool isFuseMount(const Directory&) {
    return false;
}

bool worthTryingOut(const Directory&) {
    // A Windows program cannot tell a host's FUSE mount from any other drive Wine maps.
    static const bool underWine = runsUnderWine();
    return underWine;
}

bool mayBeWindowsVolume(const Directory&) {
    return true;
}

namespace {

Outcome probeFailed(std::string reason) {
    return {Status::Failed, std::move(reason), {}};
}

// The names in `dir`, or nothing when it cannot be listed.
std::vector<std::string> namesIn(HANDLE dir) {
    std::vector<std::string> names;
    forEachEntry(dir,
                 [&names](std::u16string_view name, DWORD) { names.push_back(text::utf16ToUtf8(name)); });
    return names;
}

bool listed(HANDLE dir, const std::string& name) {
    for (const std::string& each : namesIn(dir))
        if (each == name)
            return true;
    return false;
}

DWORD createEmptyFile(HANDLE dir, const std::string& name) {
    Descriptor file;
    return openAt(dir, name, GENERIC_WRITE, kCreateNew, 0, file);
}

// Removes a probe entry: a file, or a directory holding the one file the probe made in it. Anything else
// someone put into it stays, and the directory with it.
void removeProbeEntry(HANDLE dir, const std::string& name) {
    Descriptor entry;
    if (openAt(dir, name, DELETE | FILE_READ_ATTRIBUTES, kOpenExisting, kOpenReparsePoint, entry) != 0)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    if (describe(entry.get(), info) && kindOfAttributes(info.dwFileAttributes) == EntryKind::Directory) {
        Descriptor inner;
        if (openAt(dir, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE, kOpenExisting,
                   kDirectoryFile | kOpenReparsePoint, inner) == 0) {
            Descriptor file;
            if (openAt(inner.get(), "f", DELETE, kOpenExisting, kOpenReparsePoint, file) == 0)
                removeOpen(file.get());
        }
    }
    removeOpen(entry.get());
}

// A name with capitals: does the listing show it as created?
bool tryStoredNames(const Directory& dir, const std::string& stem, bool& shown, std::string& reason) {
    const std::string mixed = stem + "-Case";
    if (const DWORD error = createEmptyFile(dir.handle(), mixed)) {
        reason = because("CreateFile", dir.pathOf(mixed), error);
        return false;
    }
    shown = listed(dir.handle(), mixed);
    removeProbeEntry(dir.handle(), mixed);
    return true;
}

// A directory with a file in it, renamed: is the file still in it?
bool tryRenamedDirectory(const Directory& dir, const std::string& stem, bool& kept, std::string& reason) {
    const std::string before = stem + "-dir";
    const std::string after = stem + "-renamed";
    {
        Descriptor made;
        if (const DWORD error = openAt(dir.handle(), before, FILE_LIST_DIRECTORY | FILE_TRAVERSE, kCreateNew,
                                       kDirectoryFile, made)) {
            reason = because("CreateDirectory", dir.pathOf(before), error);
            return false;
        }
        if (const DWORD error = createEmptyFile(made.get(), "f")) {
            made.reset();
            removeProbeEntry(dir.handle(), before);
            reason = because("CreateFile", dir.pathOf(before) + "\\f", error);
            return false;
        }
    }
    Descriptor moving;
    DWORD error = openAt(dir.handle(), before, DELETE | SYNCHRONIZE, kOpenExisting, kDirectoryFile, moving);
    if (error == 0)
        error = renameTo(moving.get(), dir.handle(), after, false);
    moving.reset();
    if (error != 0) {
        removeProbeEntry(dir.handle(), before);
        reason = because("MoveFileEx", dir.pathOf(before), dir.pathOf(after), error);
        return false;
    }
    // Asked of a listing of the renamed directory, opened anew.
    kept = false;
    Descriptor renamed;
    if (openAt(dir.handle(), after, FILE_LIST_DIRECTORY | FILE_TRAVERSE, kOpenExisting, kDirectoryFile,
               renamed) == 0)
        kept = listed(renamed.get(), "f");
    renamed.reset();
    removeProbeEntry(dir.handle(), after);
    removeProbeEntry(dir.handle(), before);
    return true;
}

// A file renamed to a name beyond ASCII: where the rename is refused, is the file still there? `kept` is left
// as it is where the rename succeeds.
bool tryRefusedRename(const Directory& dir, const std::string& stem, bool& kept, std::string& reason) {
    const std::string plain = stem + "-plain";
    const std::string accented = stem + "-\u010D";
    if (const DWORD error = createEmptyFile(dir.handle(), plain)) {
        reason = because("CreateFile", dir.pathOf(plain), error);
        return false;
    }
    Descriptor file;
    DWORD error = openAt(dir.handle(), plain, DELETE, kOpenExisting, kOpenReparsePoint, file);
    if (error == 0)
        error = renameTo(file.get(), dir.handle(), accented, false);
    file.reset();
    if (error != 0)
        kept = listed(dir.handle(), plain) || listed(dir.handle(), accented);
    removeProbeEntry(dir.handle(), accented);
    removeProbeEntry(dir.handle(), plain);
    return true;
}

} // namespace

Outcome probeFileSystem(const Directory& dir, FileSystemTraits& out) {
    if (worthTryingOut(dir)) {
        // A random part, so that no entry someone made beforehand is taken for the probe's own.
        const std::string stem = uniqueName(kProbePrefix);
        FileSystemTraits found;
        std::string reason;
        if (!tryStoredNames(dir, stem, found.listsStoredNames, reason) ||
            !tryRenamedDirectory(dir, stem, found.renameKeepsDirectoryContents, reason) ||
            !tryRefusedRename(dir, stem, found.refusedRenameKeepsFile, reason))
            return probeFailed(std::move(reason));
        out = found;
        return {Status::Done, {}, {}};
    }
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(dir.handle(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return {Status::Failed, because("GetVolumeInformationByHandle", dir.path(), GetLastError()), {}};
    }
    FileSystemTraits found;
    found.listsStoredNames = (flags & FILE_CASE_PRESERVED_NAMES) != 0;
    out = found;
    return {Status::Done, {}, {}};
}

namespace probe {

Outcome eachName(const Directory& dir,
                 const std::function<void(std::string_view name, bool directory)>& visit) {
    const DWORD error = forEachEntry(dir.handle(), [&](std::u16string_view wide, DWORD attributes) {
        // Links (junctions too) are not followed.
        visit(text::utf16ToUtf8(wide),
              (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT));
    });
    if (error != 0)
        return {Status::Failed, because("FindNextFile", dir.path(), error), {}};
    return {Status::Done, {}, {}};
}

} // namespace probe

} // namespace fsops
