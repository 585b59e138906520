// Moving files on Windows, with the promises of the POSIX moves. Entries are named relative to their
// directory's handle (see entryAt.h), never through its path, so a directory swapped for another or for a
// junction while the run holds it open leads no operation elsewhere. A move never replaces (a rename of
// the entry's own handle with ReplaceIfExists off; across volumes a staged copy, see stagedCopy.h).
// Reparse points (symbolic links, junctions) are links: moved as themselves, never copied through.
#include "fsops/fileOps.h"

#include "fsops/windows/fileCalls.h"
#include "fsops/windows/stagedCopy.h"

namespace fsops {

using namespace windows;

namespace {

// What the entry is once links are followed: false when nothing is there (or a link leads nowhere).
bool followedInfo(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const Descriptor h(openForAttributes(path, true));
    return bool(h) && describe(h.get(), info);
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

// Renames are written through by NTFS, which journals its directories, so there is nothing left to flush.
Outcome syncDirectory(const Directory&) {
    return done();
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

} // namespace fallback

} // namespace fsops
