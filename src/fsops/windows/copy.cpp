// The copy that replaces, on Windows: a staged temporary (see stagedCopy.h), flushed, renamed over the
// target through its own handle. A link (symbolic link, junction) is never copied through.
#include "fsops/fileOps.h"

#include "fsops/windows/fileCalls.h"
#include "fsops/windows/stagedCopy.h"

namespace fsops {

using namespace windows;

namespace {

// The source opened and examined once, on its own handle: what was judged is what is read.
Outcome openSource(const Directory& from, const std::string& name, Descriptor& in,
                   BY_HANDLE_FILE_INFORMATION& info) {
    const std::string source = from.pathOf(name);
    // kOpenReparsePoint opens a link itself rather than its target; the share modes let others
    // read or delete the file but not write to it while it is held.
    if (const DWORD error =
            openAt(from.handle(), name, GENERIC_READ, kOpenExisting, kSequentialOnly | kOpenReparsePoint, in,
                   FILE_SHARE_READ | FILE_SHARE_DELETE))
        return openFailure("CreateFile", source, error);
    if (!describe(in.get(), info))
        return outcome(Status::Failed, because("GetFileInformationByHandle", source, GetLastError()));
    if (isLink(info.dwFileAttributes))
        return outcome(Status::Failed, source + " is a link (a symbolic link or junction), not a file");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return outcome(Status::Failed, "CreateFile(" + source + "): Is a directory");
    // Handles that are not disk files, such as devices and pipes, are refused.
    if (GetFileType(in.get()) != FILE_TYPE_DISK)
        return outcome(Status::Failed, "CreateFile(" + source + "): Not a regular file");
    return done();
}

} // namespace

// Runs the same open and checks as a real copy; the handle is closed when `in` goes out of scope.
Outcome checkCopySource(const Directory& from, const std::string& name) {
    Descriptor in;
    BY_HANDLE_FILE_INFORMATION info;
    return openSource(from, name, in, info);
}

Outcome copyFileReplaceAt(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(toName);
    Descriptor in;
    BY_HANDLE_FILE_INFORMATION sourceInfo;
    if (Outcome opened = openSource(from, name, in, sourceInfo); !opened.ok())
        return opened;
    Descriptor existing;
    BY_HANDLE_FILE_INFORMATION targetInfo;
    // Any failure to open or describe the target counts as "not the same file" and the copy goes
    // on; a match returns before anything is written, so a file is never copied over itself.
    if (openAt(to.handle(), toName, FILE_READ_ATTRIBUTES, kOpenExisting, 0, existing) == 0 &&
        describe(existing.get(), targetInfo) && sameFile(sourceInfo, targetInfo))
        return outcome(Status::SameFile);
    // The handle on the target is closed before the rename replaces that name.
    existing.reset();
    std::string reason;
    Staged copy;
    if (!stageCopy(in.get(), source, to, copy, reason))
        return outcome(Status::Failed, reason);
    // The staged copy is renamed through its own handle, replacing the target; on failure it is
    // removed through that handle, so no temporary remains.
    if (const DWORD error = renameTo(copy.file.get(), to.handle(), toName, true)) {
        removeOpen(copy.file.get());
        return outcome(Status::Failed, because("MoveFileEx", to.pathOf(copy.name), target, error));
    }
    return done();
}

} // namespace fsops
