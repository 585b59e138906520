// Directories on Windows: renames through the directory's own handle that never replace, and the tree
// move's platform steps (see treeMove.h). A reparse point is compared as itself, never followed.
#include "fsops/fileOps.h"

#include "fsops/treeMove.h"
#include "fsops/windows/fileCalls.h"

#include <cstring>
#include <vector>

namespace fsops {

using namespace windows;

namespace {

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

} // namespace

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

namespace fallback {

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
