// The file operations on Windows, with the promises of the POSIX ones. Entries are named relative to their
// directory's handle (see entryAt.h), never through its path, so a directory swapped for another or for a
// junction while the run holds it open leads no operation elsewhere. A move never replaces (a rename of
// the entry's own handle with ReplaceIfExists off; across volumes a staged copy, flushed, given the target
// name without replacing, and only then the source removed through the handle that read it); a copy
// replaces atomically (a staged temporary, flushed, renamed over the target). Reparse points (symbolic
// links, junctions) are links: moved as themselves, never copied through.
#include "fsops/fileOps.h"

#include "fsops/treeMove.h"
#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"
#include "text/utf16.h"

#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace fsops {

using namespace windows;

namespace {

Outcome outcome(Status status, std::string reason = {}) {
    Outcome result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

Outcome done() {
    return outcome(Status::Done);
}

bool isLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isPlainDirectory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !isLink(attributes);
}

// What the entry is once links are followed: false when nothing is there (or a link leads nowhere).
bool followedInfo(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const Descriptor h(openForAttributes(path, true));
    return bool(h) && describe(h.get(), info);
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// An entry opened for moving or removing it: DELETE, every share mode (a program holding the file open
// without FILE_SHARE_DELETE refuses it: "in use by another program"), a link as itself.
DWORD openForDelete(const Directory& dir, const std::string& name, Descriptor& out, DWORD extra = 0) {
    return openAt(dir.handle(), name, DELETE | FILE_READ_ATTRIBUTES | extra, kOpenExisting, kOpenReparsePoint,
                  out);
}

// A staged copy: the temporary file in the target directory and its name. The handle has DELETE, so the
// copy is renamed and, on failure, removed through it.
struct Staged {
    Descriptor file;
    std::string name;
};

// Copies the open source into a new temporary file in `to` and flushes it; false with reason on failure
// (nothing left behind).
bool stageCopy(HANDLE source, const std::string& sourcePath, const Directory& to, Staged& out,
               std::string& reason) {
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16 && isTaken(error); ++attempt) {
        out.name = uniqueName(kTempPrefix);
        error =
            openAt(to.handle(), out.name, GENERIC_WRITE | DELETE, kCreateNew, kSequentialOnly, out.file, 0);
    }
    if (error != 0) {
        reason = because("CreateFile", to.pathOf(out.name), error);
        return false;
    }
    const std::string temp = to.pathOf(out.name);
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
            reason = because("ReadFile", sourcePath, GetLastError());
            ok = false;
            break;
        }
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(out.file.get(), buffer.data(), got, &written, nullptr) || written != got) {
            reason = because("WriteFile", temp, GetLastError());
            ok = false;
            break;
        }
    }
    FILETIME created, accessed, modified;
    if (ok && GetFileTime(source, &created, &accessed, &modified))
        SetFileTime(out.file.get(), nullptr, nullptr, &modified);
    if (ok && !FlushFileBuffers(out.file.get())) {
        reason = because("FlushFileBuffers", temp, GetLastError());
        ok = false;
    }
    if (!ok) {
        removeOpen(out.file.get());
        out.file.reset();
    }
    return ok;
}

Outcome moveAcrossVolumes(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(toName);
    // Shared for reading only: a program writing to the file keeps it from being moved. The handle removes
    // the source itself once the copy is whole, so nobody can open it for writing in between.
    Descriptor in;
    if (const DWORD error = openAt(from.handle(), name, GENERIC_READ | DELETE, kOpenExisting,
                                   kSequentialOnly | kOpenReparsePoint, in, FILE_SHARE_READ)) {
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("CreateFile", source, error));
    }
    std::string reason;
    Staged copy;
    if (!stageCopy(in.get(), source, to, copy, reason))
        return outcome(Status::Failed, reason);
    if (const DWORD error = renameTo(copy.file.get(), to.handle(), toName, false)) {
        removeOpen(copy.file.get());
        return outcome(isTaken(error) ? Status::TargetExists : Status::Failed,
                       because("MoveFileEx", to.pathOf(copy.name), target, error));
    }
    // The copy is whole under the target name; the source goes only now, or the copy goes again.
    if (const DWORD error = removeOpen(in.get())) {
        removeOpen(copy.file.get());
        return outcome(Status::Failed, because("DeleteFile", source, error));
    }
    return done();
}

// What a reparse point holds (its tag and where it leads), for telling two links apart; empty when it cannot
// be read.
std::vector<char> reparseData(const Directory& dir, const std::string& name) {
    Descriptor link;
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (openAt(dir.handle(), name, FILE_READ_ATTRIBUTES, kOpenExisting, kOpenReparsePoint, link) != 0 ||
        !DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()),
                         &got, nullptr))
        return {};
    data.resize(got);
    return data;
}

bool readFully(HANDLE file, char* data, DWORD size, DWORD& got) {
    got = 0;
    while (got < size) {
        DWORD part = 0;
        if (!ReadFile(file, data + got, size - got, &part, nullptr))
            return false;
        if (part == 0)
            break;
        got += part;
    }
    return true;
}

// Whether two entries hold the same: files with equal bytes, or links (reparse points) with equal data.
bool sameContent(const Directory& dirA, const std::string& a, const Directory& dirB, const std::string& b) {
    DWORD error = 0;
    const DWORD attributesA = attributesAt(dirA.handle(), a, error);
    const DWORD attributesB = attributesAt(dirB.handle(), b, error);
    if (attributesA == INVALID_FILE_ATTRIBUTES || attributesB == INVALID_FILE_ATTRIBUTES)
        return false;
    if (isLink(attributesA) || isLink(attributesB)) {
        if (!isLink(attributesA) || !isLink(attributesB))
            return false;
        const std::vector<char> dataA = reparseData(dirA, a);
        return !dataA.empty() && dataA == reparseData(dirB, b);
    }
    if ((attributesA & FILE_ATTRIBUTE_DIRECTORY) || (attributesB & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    Descriptor fa, fb;
    LARGE_INTEGER sizeA, sizeB;
    if (openAt(dirA.handle(), a, GENERIC_READ, kOpenExisting, kSequentialOnly | kOpenReparsePoint, fa,
               share) ||
        openAt(dirB.handle(), b, GENERIC_READ, kOpenExisting, kSequentialOnly | kOpenReparsePoint, fb,
               share) ||
        !GetFileSizeEx(fa.get(), &sizeA) || !GetFileSizeEx(fb.get(), &sizeB) ||
        sizeA.QuadPart != sizeB.QuadPart)
        return false;
    std::vector<char> bufferA(64 * 1024);
    std::vector<char> bufferB(64 * 1024);
    for (;;) {
        DWORD gotA = 0;
        DWORD gotB = 0;
        if (!readFully(fa.get(), bufferA.data(), DWORD(bufferA.size()), gotA) ||
            !readFully(fb.get(), bufferB.data(), DWORD(bufferB.size()), gotB) || gotA != gotB)
            return false;
        if (gotA == 0)
            return true;
        if (std::memcmp(bufferA.data(), bufferB.data(), gotA) != 0)
            return false;
    }
}

// The source of a file move: SourceMissing, a refused directory, or Done with its attributes.
Outcome inspectMoveSource(const Directory& from, const std::string& name, const std::string& to,
                          DWORD& attributes) {
    DWORD error = 0;
    attributes = attributesAt(from.handle(), name, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("GetFileAttributes", from.pathOf(name), error));
    if (isPlainDirectory(attributes))
        return outcome(Status::Failed, "move(" + from.pathOf(name) + ", " + to + "): Is a directory");
    return done();
}

// A hard link's answer where the file system has none (FAT, exFAT, some shares).
bool noHardLinks(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER;
}

Outcome openFailure(const char* call, const std::string& path, DWORD error) {
    return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed, because(call, path, error));
}

} // namespace

bool fileExists(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    return followedInfo(path, info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool directoryExists(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    return followedInfo(path, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

Outcome moveFileAt(const Directory& from, const std::string& name, const Directory& to,
                   const std::string& toName, EntryKind known) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(toName);
    if (known == EntryKind::Directory)
        return outcome(Status::Failed, "move(" + source + ", " + target + "): Is a directory");
    Descriptor entry;
    if (const DWORD error = openForDelete(from, name, entry))
        return openFailure("MoveFileEx", source, error);
    BY_HANDLE_FILE_INFORMATION info;
    if (!describe(entry.get(), info))
        return outcome(Status::Failed, because("GetFileInformationByHandle", source, GetLastError()));
    if (isPlainDirectory(info.dwFileAttributes))
        return outcome(Status::Failed, "move(" + source + ", " + target + "): Is a directory");
    const DWORD error = renameTo(entry.get(), to.handle(), toName, false);
    if (error == 0)
        return done();
    if (error == ERROR_NOT_SAME_DEVICE) {
        // Across volumes the copy is ours, so the source goes only once the copy is whole.
        if (isLink(info.dwFileAttributes))
            return outcome(Status::Failed, because("MoveFileEx", source, target, error));
        if (existsAt(to.handle(), toName))
            return outcome(Status::TargetExists, because("MoveFileEx", source, target, ERROR_FILE_EXISTS));
        entry.reset();
        return moveAcrossVolumes(from, name, to, toName);
    }
    if (isTaken(error))
        return outcome(Status::TargetExists, because("MoveFileEx", source, target, error));
    return outcome(Status::Failed, because("MoveFileEx", source, target, error));
}

Outcome copyFileReplaceAt(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(toName);
    Descriptor in;
    if (const DWORD error =
            openAt(from.handle(), name, GENERIC_READ, kOpenExisting, kSequentialOnly | kOpenReparsePoint, in,
                   FILE_SHARE_READ | FILE_SHARE_DELETE))
        return openFailure("CreateFile", source, error);
    BY_HANDLE_FILE_INFORMATION sourceInfo;
    if (!describe(in.get(), sourceInfo))
        return outcome(Status::Failed, because("GetFileInformationByHandle", source, GetLastError()));
    if (isLink(sourceInfo.dwFileAttributes))
        return outcome(Status::Failed, source + " is a link (a symbolic link or junction), not a file");
    if (sourceInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return outcome(Status::Failed, "CreateFile(" + source + "): Is a directory");
    Descriptor existing;
    BY_HANDLE_FILE_INFORMATION targetInfo;
    if (openAt(to.handle(), toName, FILE_READ_ATTRIBUTES, kOpenExisting, 0, existing) == 0 &&
        describe(existing.get(), targetInfo) && sameFile(sourceInfo, targetInfo))
        return outcome(Status::SameFile);
    existing.reset();
    std::string reason;
    Staged copy;
    if (!stageCopy(in.get(), source, to, copy, reason))
        return outcome(Status::Failed, reason);
    if (const DWORD error = renameTo(copy.file.get(), to.handle(), toName, true)) {
        removeOpen(copy.file.get());
        return outcome(Status::Failed, because("MoveFileEx", to.pathOf(copy.name), target, error));
    }
    return done();
}

Outcome renameDirectoryAt(const Directory& parent, const std::string& from, const std::string& to) {
    const std::string source = parent.pathOf(from);
    const std::string target = parent.pathOf(to);
    Descriptor entry;
    if (const DWORD error = openForDelete(parent, from, entry))
        return openFailure("GetFileAttributes", source, error);
    BY_HANDLE_FILE_INFORMATION info;
    if (!describe(entry.get(), info))
        return outcome(Status::Failed, because("GetFileInformationByHandle", source, GetLastError()));
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return outcome(Status::Failed, because("MoveFileEx", source, target, ERROR_DIRECTORY));
    // ReplaceIfExists off: nothing is ever replaced, an empty directory neither.
    const DWORD error = renameTo(entry.get(), parent.handle(), to, false);
    if (error == 0)
        return done();
    if (isTaken(error) || (error == ERROR_ACCESS_DENIED && existsAt(parent.handle(), to)))
        return outcome(Status::TargetExists, because("MoveFileEx", source, target, error));
    return outcome(Status::Failed, because("MoveFileEx", source, target, error));
}

Outcome removeEntryAt(const Directory& dir, const std::string& name) {
    const std::string path = dir.pathOf(name);
    Descriptor entry;
    // A link to a directory (or a junction) is removed as a directory entry, never what it leads to.
    if (const DWORD error = openForDelete(dir, name, entry))
        return isMissing(error) ? done() : outcome(Status::Failed, because("DeleteFile", path, error));
    if (const DWORD error = removeOpen(entry.get()))
        return isMissing(error) ? done() : outcome(Status::Failed, because("DeleteFile", path, error));
    return done();
}

Outcome createDirectoryAt(const Directory& parent, const std::string& name) {
    const std::string path = parent.pathOf(name);
    Descriptor made;
    const DWORD error = openAt(parent.handle(), name, FILE_LIST_DIRECTORY, kCreateNew, kDirectoryFile, made);
    if (error == 0)
        return done();
    DWORD ignored = 0;
    if (isTaken(error) && isPlainDirectory(attributesAt(parent.handle(), name, ignored)))
        return done();
    return outcome(Status::Failed, because("CreateDirectory", path, error));
}

namespace treeMove {

Outcome sourceThere(const Directory& dir, const std::string& name) {
    DWORD error = 0;
    if (attributesAt(dir.handle(), name, error) == INVALID_FILE_ATTRIBUTES && isMissing(error))
        return outcome(Status::SourceMissing, because("GetFileAttributes", dir.pathOf(name), error));
    return done();
}

bool sameContent(const Directory& a, const std::string& aName, const Directory& b, const std::string& bName) {
    return fsops::sameContent(a, aName, b, bName);
}

// The emptied directory goes only while the name still holds that one: only an empty one can.
Outcome removeEmptied(const Directory& parent, const std::string& name, Directory& emptied) {
    const std::string path = parent.pathOf(name);
    BY_HANDLE_FILE_INFORMATION emptiedInfo, namedInfo;
    const bool described = describe(emptied.handle(), emptiedInfo);
    emptied.close();
    Descriptor named;
    if (const DWORD failed = openForDelete(parent, name, named))
        return outcome(Status::Failed, because("RemoveDirectory", path, failed));
    if (!described || !describe(named.get(), namedInfo) || !sameFile(emptiedInfo, namedInfo))
        return outcome(Status::Failed, because("RemoveDirectory", path, ERROR_DIRECTORY));
    if (const DWORD failed = removeOpen(named.get()))
        return outcome(Status::Failed, because("RemoveDirectory", path, failed));
    return done();
}

} // namespace treeMove

// Renames are written through by NTFS, which journals its directories, so there is nothing left to flush.
Outcome syncDirectory(const Directory&) {
    return done();
}

std::string uniqueName(std::string_view prefix) {
    unsigned char bytes[8];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(now.QuadPart >> (8 * i));
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string name(prefix);
    for (unsigned char b : bytes) {
        name += kDigits[b >> 4];
        name += kDigits[b & 15];
    }
    return name;
}

Outcome listEntries(const Directory& dir, std::vector<std::string>& names) {
    names.clear();
    const DWORD error = forEachEntry(
        dir.handle(), [&](std::u16string_view name, DWORD) { names.push_back(text::utf16ToUtf8(name)); });
    if (error != 0) {
        names.clear();
        return outcome(Status::Failed, because("GetFileInformationByHandleEx", dir.path(), error));
    }
    return done();
}

Outcome countEntries(const Directory& dir, long& out) {
    std::vector<std::string> names;
    const Outcome listed = listEntries(dir, names);
    out = long(names.size());
    return listed;
}

namespace fallback {

Outcome moveByLinkAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(toName);
    DWORD attributes = 0;
    if (Outcome inspected = inspectMoveSource(from, name, target, attributes); !inspected.ok())
        return inspected;
    // A link is moved as itself; a hard link would be made to what it leads to, or refused for a junction.
    if (isLink(attributes))
        return moveFileAt(from, name, to, toName, EntryKind::Link);
    Descriptor entry;
    if (const DWORD error = openForDelete(from, name, entry, FILE_WRITE_ATTRIBUTES))
        return openFailure("CreateHardLink", source, error);
    if (const DWORD error = linkTo(entry.get(), to.handle(), toName)) {
        if (error == ERROR_NOT_SAME_DEVICE) {
            entry.reset();
            return moveByCopyAt(from, name, to, toName);
        }
        if (isTaken(error))
            return outcome(Status::TargetExists, because("CreateHardLink", source, target, error));
        if (noHardLinks(error)) {
            if (existsAt(to.handle(), toName))
                return outcome(Status::TargetExists,
                               because("CreateHardLink", source, target, ERROR_FILE_EXISTS));
            entry.reset();
            return moveFileAt(from, name, to, toName, EntryKind::File);
        }
        return outcome(Status::Failed, because("CreateHardLink", source, target, error));
    }
    if (const DWORD error = removeOpen(entry.get())) {
        Descriptor link;
        if (openForDelete(to, toName, link) == 0)
            removeOpen(link.get());
        return outcome(Status::Failed, because("DeleteFile", source, error));
    }
    return done();
}

Outcome moveByCopyAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(toName);
    DWORD attributes = 0;
    if (Outcome inspected = inspectMoveSource(from, name, target, attributes); !inspected.ok())
        return inspected;
    // Only a file's bytes can be carried over; a copy of a link would not be the link.
    if (isLink(attributes) || (attributes & FILE_ATTRIBUTE_DEVICE))
        return outcome(Status::Failed,
                       "move(" + source + ", " + target + "): Not a regular file, cannot be copied");
    // Spares copying a file that could not be placed anyway; the copy is still never given a taken name.
    if (existsAt(to.handle(), toName))
        return outcome(Status::TargetExists, because("MoveFileEx", source, target, ERROR_FILE_EXISTS));
    return moveAcrossVolumes(from, name, to, toName);
}

// The rename never replaces a directory, so the check only words the refusal the same way on every file
// system.
Outcome renameDirectoryCheckedAt(const Directory& parent, const std::string& from, const std::string& to) {
    const std::string source = parent.pathOf(from);
    const std::string target = parent.pathOf(to);
    DWORD error = 0;
    const DWORD attributes = attributesAt(parent.handle(), from, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return openFailure("GetFileAttributes", source, error);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return outcome(Status::Failed, because("MoveFileEx", source, target, ERROR_DIRECTORY));
    if (existsAt(parent.handle(), to))
        return outcome(Status::TargetExists, because("MoveFileEx", source, target, ERROR_ALREADY_EXISTS));
    return renameDirectoryAt(parent, from, to);
}

} // namespace fallback

} // namespace fsops
