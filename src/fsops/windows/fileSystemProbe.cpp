// What a volume does with names, on Windows: asked of the volume (GetVolumeInformationByHandleW), never tried
// out with scratch entries. The file systems Windows mounts (NTFS, FAT, exFAT, ReFS, a share through the SMB
// client) keep a renamed directory's contents and a file whose rename they refuse, so those two are not
// asked; whether a listing shows names as they were created is the volume's FILE_CASE_PRESERVED_NAMES flag
// (NTFS, FAT with long names and exFAT set it; a share passes on what its server says). Every volume here is
// a Windows one.
#include "fsops/fileSystemProbe.h"

#include "fsops/fileOps.h"
#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"
#include "text/utf16.h"

#include <algorithm>
#include <vector>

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

namespace {

long countBeyondAscii(const Directory& dir, std::string& example, std::string& reason) {
    long count = 0;
    std::vector<std::string> below;
    const DWORD error = forEachEntry(dir.handle(), [&](std::u16string_view wide, DWORD attributes) {
        const std::string name = text::utf16ToUtf8(wide);
        if (std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c >= 0x80; })) {
            if (count++ == 0)
                example = dir.pathOf(name);
        }
        // Links (junctions too) are not followed.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            below.push_back(name);
    });
    if (error != 0) {
        reason = because("FindNextFile", dir.path(), error);
        return -1;
    }
    for (const std::string& name : below) {
        Directory inner;
        if (const Outcome opened = Directory::openAt(dir, name, inner); !opened.ok()) {
            reason = opened.reason;
            return -1;
        }
        std::string innerExample;
        const long inside = countBeyondAscii(inner, innerExample, reason);
        if (inside < 0)
            return -1;
        if (count == 0 && inside > 0)
            example = innerExample;
        count += inside;
    }
    return count;
}

} // namespace

Outcome countNamesBeyondAscii(const Directory& dir, long& count, std::string& example) {
    std::string reason;
    example.clear();
    count = countBeyondAscii(dir, example, reason);
    if (count < 0)
        return {Status::Failed, reason, {}};
    return {Status::Done, {}, {}};
}

} // namespace fsops
