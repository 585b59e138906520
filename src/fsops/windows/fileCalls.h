// What the Windows file operations share: their answers, what an entry's attributes say, and how an entry
// is opened to be moved or removed. Internal to src/fsops/windows.
#pragma once

#include "fsops/descriptor.h"
#include "fsops/directory.h"
#include "fsops/outcome.h"
#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"

#include <string>

#include <windows.h>

namespace fsops::windows {

inline Outcome outcome(Status status, std::string reason = {}) {
    Outcome result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

inline Outcome done() {
    return outcome(Status::Done);
}

inline bool isLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline bool isPlainDirectory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !isLink(attributes);
}

inline bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// An entry opened for moving or removing it: DELETE, every share mode (a program holding the file open
// without FILE_SHARE_DELETE refuses it: "in use by another program"), a link as itself.
inline DWORD openForDelete(const Directory& dir, const std::string& name, Descriptor& out, DWORD extra = 0) {
    return openAt(dir.handle(), name, DELETE | FILE_READ_ATTRIBUTES | extra, kOpenExisting, kOpenReparsePoint,
                  out);
}

inline Outcome openFailure(const char* call, const std::string& path, DWORD error) {
    return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed, because(call, path, error));
}

} // namespace fsops::windows
