// What a volume does with names, on Windows: asked of the volume (GetVolumeInformationByHandleW), never tried
// out with scratch entries. The file systems Windows mounts (NTFS, FAT, exFAT, ReFS, a share through the SMB
// client) keep a renamed directory's contents and a file whose rename they refuse, so those two are not
// asked; whether a listing shows names as they were created is the volume's FILE_CASE_PRESERVED_NAMES flag
// (NTFS, FAT with long names and exFAT set it; a share passes on what its server says). Every volume here is
// a Windows one.
#include "fsops/fileSystemProbe.h"

#include "fsops/fileOps.h"
#include "fsops/probeListing.h"
#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"
#include "text/utf16.h"

namespace fsops {

using namespace windows;

bool isFuseMount(const Directory&) {
    return false;
}

bool mayBeWindowsVolume(const Directory&) {
    return true;
}

Outcome probeFileSystem(const Directory& dir, FileSystemTraits& out) {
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
