// The file operations on Windows, with the promises of the POSIX ones: the wide-character APIs on \\?\ paths;
// a move never replaces (MoveFileExW without MOVEFILE_REPLACE_EXISTING; across volumes a staged copy,
// flushed, given the target name without replacing, and only then the source removed); a copy replaces
// atomically (a staged temporary, FlushFileBuffers, MoveFileExW with REPLACE_EXISTING and WRITE_THROUGH).
// Reparse points (symbolic links, junctions) are links: moved as themselves, never copied through. The forms
// on open directories name their entries through the directory's path.
#include "fsops/fileOps.h"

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

// The attributes of the entry itself (a link as the link); INVALID_FILE_ATTRIBUTES with error set otherwise.
DWORD attributesOf(const std::string& path, DWORD& error) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    return attributes;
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
    return bool(h) && GetFileInformationByHandle(h.get(), &info);
}

std::string parentOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// Copies the open source into a new temporary file in `targetDir` and flushes it; the temporary's path on
// success, "" with reason on failure (nothing left behind).
std::string stageCopy(HANDLE source, const std::string& sourcePath, const std::string& targetDir,
                      std::string& reason) {
    std::string temp;
    HANDLE out = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && out == INVALID_HANDLE_VALUE; ++attempt) {
        temp = targetDir;
        if (temp.back() != '\\' && temp.back() != '/')
            temp += '\\';
        temp += uniqueName(kTempPrefix);
        out = CreateFileW(widePath(temp).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && !isTaken(GetLastError())) {
            reason = because("CreateFile", temp, GetLastError());
            return {};
        }
    }
    if (out == INVALID_HANDLE_VALUE) {
        reason = because("CreateFile", temp, ERROR_FILE_EXISTS);
        return {};
    }
    const Descriptor target(out);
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
        if (!WriteFile(target.get(), buffer.data(), got, &written, nullptr) || written != got) {
            reason = because("WriteFile", temp, GetLastError());
            ok = false;
            break;
        }
    }
    FILETIME created, accessed, modified;
    if (ok && GetFileTime(source, &created, &accessed, &modified))
        SetFileTime(target.get(), nullptr, nullptr, &modified);
    if (ok && !FlushFileBuffers(target.get())) {
        reason = because("FlushFileBuffers", temp, GetLastError());
        ok = false;
    }
    if (!ok) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(target.get(), FileDispositionInfo, &dispose, sizeof dispose);
        return {};
    }
    return temp;
}

Outcome moveAcrossVolumes(const std::string& from, const std::string& to) {
    // Shared for reading only: a program writing to the file keeps it from being moved. The handle removes
    // the source itself once the copy is whole, so nobody can open it for writing in between.
    const Descriptor source(CreateFileW(widePath(from).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source) {
        const DWORD error = GetLastError();
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("CreateFile", from, error));
    }
    std::string reason;
    const std::string temp = stageCopy(source.get(), from, parentOf(to), reason);
    if (temp.empty())
        return outcome(Status::Failed, reason);
    if (!MoveFileExW(widePath(temp).c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(widePath(temp).c_str());
        return outcome(isTaken(error) ? Status::TargetExists : Status::Failed,
                       because("MoveFileEx", temp, to, error));
    }
    // The copy is whole under the target name; the source goes only now, or the copy goes again.
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(source.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
        const DWORD error = GetLastError();
        DeleteFileW(widePath(to).c_str());
        return outcome(Status::Failed, because("DeleteFile", from, error));
    }
    return done();
}

// What a reparse point holds (its tag and where it leads), for telling two links apart; empty when it cannot
// be read.
std::vector<char> reparseData(const std::string& path) {
    const Descriptor link(CreateFileW(
        widePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!link || !DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                  DWORD(data.size()), &got, nullptr))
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
bool sameContent(const std::string& a, const std::string& b) {
    DWORD error = 0;
    const DWORD attributesA = attributesOf(a, error);
    const DWORD attributesB = attributesOf(b, error);
    if (attributesA == INVALID_FILE_ATTRIBUTES || attributesB == INVALID_FILE_ATTRIBUTES)
        return false;
    if (isLink(attributesA) || isLink(attributesB)) {
        if (!isLink(attributesA) || !isLink(attributesB))
            return false;
        const std::vector<char> dataA = reparseData(a);
        return !dataA.empty() && dataA == reparseData(b);
    }
    if ((attributesA & FILE_ATTRIBUTE_DIRECTORY) || (attributesB & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    const Descriptor fa(CreateFileW(widePath(a).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const Descriptor fb(CreateFileW(widePath(b).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER sizeA, sizeB;
    if (!fa || !fb || !GetFileSizeEx(fa.get(), &sizeA) || !GetFileSizeEx(fb.get(), &sizeB) ||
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
Outcome inspectMoveSource(const std::string& from, const std::string& to, DWORD& attributes) {
    DWORD error = 0;
    attributes = attributesOf(from, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("GetFileAttributes", from, error));
    if (isPlainDirectory(attributes))
        return outcome(Status::Failed, "move(" + from + ", " + to + "): Is a directory");
    return done();
}

// CreateHardLink's answer where the file system has no hard links (FAT, exFAT, some shares).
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

bool entryExists(const std::string& path) {
    DWORD error = 0;
    return attributesOf(path, error) != INVALID_FILE_ATTRIBUTES;
}

Outcome createPath(const std::string& path) {
    if (directoryExists(path))
        return done();
    const std::string parent = parentOf(path);
    if (parent != path && parent != "." && !directoryExists(parent)) {
        const Outcome made = createPath(parent);
        if (!made.ok())
            return made;
    }
    if (!CreateDirectoryW(widePath(path).c_str(), nullptr) && !directoryExists(path))
        return outcome(Status::Failed, because("CreateDirectory", path, GetLastError()));
    return done();
}

Outcome moveFileNoReplace(const std::string& from, const std::string& to) {
    DWORD error = 0;
    const DWORD attributes = attributesOf(from, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("GetFileAttributes", from, error));
    if (isPlainDirectory(attributes))
        return outcome(Status::Failed, "MoveFileEx(" + from + "): Is a directory");
    // No MOVEFILE_COPY_ALLOWED: across volumes the copy is ours, so the source goes only once the copy is
    // whole.
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return done();
    error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE) {
        if (isLink(attributes))
            return outcome(Status::Failed, because("MoveFileEx", from, to, error));
        if (entryExists(to))
            return outcome(Status::TargetExists, because("MoveFileEx", from, to, ERROR_FILE_EXISTS));
        return moveAcrossVolumes(from, to);
    }
    if (isTaken(error))
        return outcome(Status::TargetExists, because("MoveFileEx", from, to, error));
    if (isMissing(error) && !entryExists(from))
        return outcome(Status::SourceMissing, because("MoveFileEx", from, to, error));
    return outcome(Status::Failed, because("MoveFileEx", from, to, error));
}

Outcome moveFileAt(const Directory& from, const std::string& name, const Directory& to,
                   const std::string& toName, EntryKind known) {
    if (known == EntryKind::Directory)
        return outcome(Status::Failed, "MoveFileEx(" + from.pathOf(name) + "): Is a directory");
    return moveFileNoReplace(from.pathOf(name), to.pathOf(toName));
}

Outcome copyFileReplace(const std::string& from, const std::string& to) {
    DWORD error = 0;
    const DWORD attributes = attributesOf(from, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("GetFileAttributes", from, error));
    if (isLink(attributes))
        return outcome(Status::Failed, from + " is a link (a symbolic link or junction), not a file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return outcome(Status::Failed, "CreateFile(" + from + "): Is a directory");
    const Descriptor source(CreateFileW(widePath(from).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!source) {
        error = GetLastError();
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("CreateFile", from, error));
    }
    BY_HANDLE_FILE_INFORMATION sourceInfo, targetInfo;
    if (GetFileInformationByHandle(source.get(), &sourceInfo) && followedInfo(to, targetInfo) &&
        sourceInfo.dwVolumeSerialNumber == targetInfo.dwVolumeSerialNumber &&
        sourceInfo.nFileIndexHigh == targetInfo.nFileIndexHigh &&
        sourceInfo.nFileIndexLow == targetInfo.nFileIndexLow)
        return outcome(Status::SameFile);
    std::string reason;
    const std::string temp = stageCopy(source.get(), from, parentOf(to), reason);
    if (temp.empty())
        return outcome(Status::Failed, reason);
    if (!MoveFileExW(widePath(temp).c_str(), widePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(widePath(temp).c_str());
        return outcome(Status::Failed, because("MoveFileEx", temp, to, error));
    }
    return done();
}

Outcome copyFileReplaceAt(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName) {
    return copyFileReplace(from.pathOf(name), to.pathOf(toName));
}

Outcome renameDirectoryNoReplace(const std::string& from, const std::string& to) {
    std::string source = from;
    while (source.size() > 1 && (source.back() == '/' || source.back() == '\\'))
        source.pop_back();
    std::string target = to;
    while (target.size() > 1 && (target.back() == '/' || target.back() == '\\'))
        target.pop_back();
    DWORD error = 0;
    const DWORD attributes = attributesOf(source, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("GetFileAttributes", source, error));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return outcome(Status::Failed, because("MoveFileEx", source, target, ERROR_DIRECTORY));
    // Without MOVEFILE_REPLACE_EXISTING nothing is ever replaced, an empty directory neither.
    if (MoveFileExW(widePath(source).c_str(), widePath(target).c_str(), MOVEFILE_WRITE_THROUGH))
        return done();
    error = GetLastError();
    if (isTaken(error) || (error == ERROR_ACCESS_DENIED && entryExists(target)))
        return outcome(Status::TargetExists, because("MoveFileEx", source, target, error));
    return outcome(isMissing(error) && !entryExists(source) ? Status::SourceMissing : Status::Failed,
                   because("MoveFileEx", source, target, error));
}

Outcome renameDirectoryAt(const Directory& parent, const std::string& from, const std::string& to) {
    return renameDirectoryNoReplace(parent.pathOf(from), parent.pathOf(to));
}

Outcome removeEntryAt(const Directory& dir, const std::string& name) {
    const std::string path = dir.pathOf(name);
    DWORD error = 0;
    const DWORD attributes = attributesOf(path, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isMissing(error) ? done() : outcome(Status::Failed, because("GetFileAttributes", path, error));
    // A link to a directory (or a junction) is removed as a directory entry, never what it leads to.
    const bool ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(widePath(path).c_str())
                                                            : DeleteFileW(widePath(path).c_str());
    if (ok)
        return done();
    error = GetLastError();
    return isMissing(error) ? done() : outcome(Status::Failed, because("DeleteFile", path, error));
}

Outcome createDirectoryAt(const Directory& parent, const std::string& name) {
    const std::string path = parent.pathOf(name);
    if (CreateDirectoryW(widePath(path).c_str(), nullptr))
        return done();
    const DWORD error = GetLastError();
    DWORD ignored = 0;
    if (isTaken(error) && isPlainDirectory(attributesOf(path, ignored)))
        return done();
    return outcome(Status::Failed, because("CreateDirectory", path, error));
}

Outcome moveTreeAt(const Directory& from, const std::string& name, const Directory& to) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(name);
    const EntryKind kind = kindOf(from, name);
    if (kind == EntryKind::Unknown && !entryExists(source))
        return outcome(Status::SourceMissing, because("GetFileAttributes", source, ERROR_FILE_NOT_FOUND));
    if (kind != EntryKind::Directory) {
        Outcome moved = moveFileAt(from, name, to, name, kind);
        if (moved.status == Status::TargetExists && sameContent(source, target))
            return removeEntryAt(from, name);
        return moved;
    }
    if (Outcome made = createDirectoryAt(to, name); !made.ok())
        return made;
    Directory inner;
    Directory innerTarget;
    if (Outcome opened = Directory::openAt(from, name, inner); !opened.ok())
        return outcome(Status::Failed, opened.reason);
    if (Outcome opened = Directory::openAt(to, name, innerTarget); !opened.ok())
        return outcome(Status::Failed, opened.reason);
    std::vector<std::string> children;
    if (Outcome listed = listEntries(inner, children); !listed.ok())
        return listed;
    for (const std::string& child : children) {
        Outcome moved = moveTreeAt(inner, child, innerTarget);
        if (!moved.ok())
            return moved;
    }
    // Our own handle shares deletion, so it does not keep the directory from going.
    inner.close();
    if (!RemoveDirectoryW(widePath(source).c_str()))
        return outcome(Status::Failed, because("RemoveDirectory", source, GetLastError()));
    return done();
}

// Renames and moves are written through (MOVEFILE_WRITE_THROUGH) and NTFS journals its directories, so there
// is nothing left to flush.
Outcome syncDirectory(const std::string&) {
    return done();
}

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
    const std::wstring pattern = widePath(dir.pathOf("*"));
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A drive's root has no "." and "..": nothing found there is an empty directory.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            return outcome(Status::Failed, because("FindFirstFileEx", dir.path(), error));
        return done();
    }
    do {
        const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name == u"." || name == u"..")
            continue;
        names.push_back(text::utf16ToUtf8(name));
    } while (FindNextFileW(find, &found));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        names.clear();
        return outcome(Status::Failed, because("FindNextFile", dir.path(), error));
    }
    return done();
}

Outcome countEntries(const Directory& dir, long& out) {
    std::vector<std::string> names;
    const Outcome listed = listEntries(dir, names);
    out = long(names.size());
    return listed;
}

long countEntries(const std::string& path) {
    Directory dir;
    if (!Directory::open(path, dir).ok())
        return -1;
    long count = -1;
    return countEntries(dir, count).ok() ? count : -1;
}

namespace fallback {

// The forms on open directories hand over to these, which work on the paths the directories name.
Outcome moveByCopy(const std::string& from, const std::string& to);

Outcome moveByLink(const std::string& from, const std::string& to) {
    DWORD attributes = 0;
    if (Outcome source = inspectMoveSource(from, to, attributes); !source.ok())
        return source;
    // A link is moved as itself; a hard link would be made to what it leads to, or refused for a junction.
    if (isLink(attributes))
        return moveFileNoReplace(from, to);
    if (!CreateHardLinkW(widePath(to).c_str(), widePath(from).c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_SAME_DEVICE)
            return moveByCopy(from, to);
        if (isTaken(error))
            return outcome(Status::TargetExists, because("CreateHardLink", from, to, error));
        if (noHardLinks(error)) {
            if (entryExists(to))
                return outcome(Status::TargetExists, because("CreateHardLink", from, to, ERROR_FILE_EXISTS));
            return moveFileNoReplace(from, to);
        }
        return outcome(isMissing(error) && !entryExists(from) ? Status::SourceMissing : Status::Failed,
                       because("CreateHardLink", from, to, error));
    }
    if (!DeleteFileW(widePath(from).c_str())) {
        const std::string reason = because("DeleteFile", from, GetLastError());
        DeleteFileW(widePath(to).c_str());
        return outcome(Status::Failed, reason);
    }
    return done();
}

Outcome moveByLinkAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    return moveByLink(from.pathOf(name), to.pathOf(toName));
}

Outcome moveByCopy(const std::string& from, const std::string& to) {
    DWORD attributes = 0;
    if (Outcome source = inspectMoveSource(from, to, attributes); !source.ok())
        return source;
    // Only a file's bytes can be carried over; a copy of a link would not be the link.
    if (isLink(attributes) || (attributes & FILE_ATTRIBUTE_DEVICE))
        return outcome(Status::Failed,
                       "move(" + from + ", " + to + "): Not a regular file, cannot be copied");
    // Spares copying a file that could not be placed anyway; the copy is still never given a taken name.
    if (entryExists(to))
        return outcome(Status::TargetExists, because("MoveFileEx", from, to, ERROR_FILE_EXISTS));
    return moveAcrossVolumes(from, to);
}

Outcome moveByCopyAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    return moveByCopy(from.pathOf(name), to.pathOf(toName));
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a directory, so the check only words the
// refusal the same way on every file system.
Outcome renameDirectoryChecked(const std::string& from, const std::string& to) {
    DWORD error = 0;
    const DWORD attributes = attributesOf(from, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("GetFileAttributes", from, error));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return outcome(Status::Failed, because("MoveFileEx", from, to, ERROR_DIRECTORY));
    if (entryExists(to))
        return outcome(Status::TargetExists, because("MoveFileEx", from, to, ERROR_ALREADY_EXISTS));
    return renameDirectoryNoReplace(from, to);
}

Outcome renameDirectoryCheckedAt(const Directory& parent, const std::string& from, const std::string& to) {
    return renameDirectoryChecked(parent.pathOf(from), parent.pathOf(to));
}

} // namespace fallback

} // namespace fsops
