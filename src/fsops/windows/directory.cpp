// Directories on Windows: a handle opened with every share mode (FILE_SHARE_DELETE too, so the swap can
// rename a directory the run holds open), which the file operations name entries relative to, and the path
// it was opened by, for messages.
#include "fsops/directory.h"

#include "fsops/fileOps.h"
#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"

#include <cwchar>

namespace fsops {

using namespace windows;

namespace {

Outcome openFailure(const std::string& shown, DWORD error) {
    Outcome result;
    result.status = isMissing(error) ? Status::SourceMissing : Status::Failed;
    result.reason = because("open", shown, error);
    return result;
}

std::int64_t nanoseconds(const FILETIME& t) {
    return std::int64_t((std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 100);
}

std::int64_t nanoseconds(const LARGE_INTEGER& t) {
    return std::int64_t(t.QuadPart) * 100;
}

constexpr DWORD kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Keeps the handle only for a directory; a reparse point (symbolic link, junction) opened as what it is
// (links not followed) is refused.
DWORD checkDirectory(Descriptor& h, bool followLinks) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) {
        const DWORD error = GetLastError();
        h.reset();
        return error;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        h.reset();
        return ERROR_DIRECTORY;
    }
    return 0;
}

// Opens the directory at a path, following links: the folder the operator named.
DWORD openDirectory(const std::string& path, Descriptor& out) {
    out.reset(CreateFileW(widePath(path).c_str(), kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!out)
        return GetLastError();
    return checkDirectory(out, true);
}

std::string trimmed(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') &&
           !(path.size() == 3 && path[1] == ':'))
        path.pop_back();
    return path;
}

} // namespace

Outcome Directory::open(const std::string& path, Directory& out) {
    out.close();
    const std::string shown = path.empty() ? "." : path;
    if (const DWORD error = openDirectory(shown, out.m_fd))
        return openFailure(shown, error);
    out.m_path = trimmed(shown);
    return {Status::Done, {}, {}};
}

Outcome Directory::openAt(const Directory& parent, const std::string& name, Directory& out, Links links) {
    Directory opened;
    const bool follow = links == Links::Followed;
    DWORD error = windows::openAt(parent.handle(), name, kDirectoryAccess, kOpenExisting,
                                  follow ? 0 : kOpenReparsePoint, opened.m_fd);
    if (error == 0)
        error = checkDirectory(opened.m_fd, follow);
    if (error != 0)
        return openFailure(parent.pathOf(name), error);
    opened.m_path = parent.pathOf(name);
    out = std::move(opened);
    return {Status::Done, {}, {}};
}

std::string Directory::pathOf(std::string_view name) const {
    if (m_path.empty())
        return std::string(name);
    std::string path = m_path;
    if (path.back() != '\\' && path.back() != '/')
        path += '\\';
    path += name;
    return path;
}

Outcome Directory::identity(Identity& out) const {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(m_fd.get(), &info) ||
        !GetFileInformationByHandleEx(m_fd.get(), FileBasicInfo, &basic, sizeof basic)) {
        return {
            Status::Failed,
            because("GetFileInformationByHandle", m_path.empty() ? std::string(".") : m_path, GetLastError()),
            {}};
    }
    out = {std::uint64_t(info.dwVolumeSerialNumber),
           std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow, nanoseconds(info.ftLastWriteTime),
           nanoseconds(basic.ChangeTime)};
    return {Status::Done, {}, {}};
}

void Directory::close() {
    m_fd.reset();
}

// The mutex is named after the directory's volume serial number and file index, so every path that leads to
// the directory (another letter case, a mapped drive, a link) meets the same one.
Outcome DirectoryLock::acquire(const std::string& path, State& state) {
    release();
    // A mutex does not tell who holds it: the holder stays unknown (pid 0).
    m_holder = {};
    state = State::Failed;
    const std::string shown = path.empty() ? "." : path;
    Directory dir;
    if (const Outcome opened = Directory::open(shown, dir); !opened.ok())
        return opened;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(dir.handle(), &info))
        return {Status::Failed, because("GetFileInformationByHandle", shown, GetLastError()), {}};
    wchar_t name[96];
    std::swprintf(name, 96, L"Global\\Nimbrel-folder-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                  info.nFileIndexHigh, info.nFileIndexLow);
    Descriptor mutex(CreateMutexW(nullptr, FALSE, name));
    const DWORD error = GetLastError();
    if (!mutex) {
        state = error == ERROR_ACCESS_DENIED ? State::Busy : State::Unsupported;
        return {Status::Failed, because("CreateMutex", shown, error), {}};
    }
    if (error == ERROR_ALREADY_EXISTS) {
        state = State::Busy;
        return {Status::Failed, "another program holds the folder's lock (" + shown + ")", {}};
    }
    m_mutex = std::move(mutex);
    const std::wstring wide = widePath(shown);
    m_network.clear();
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        m_network = "SMB";
    } else if (wide.size() >= 7) {
        const std::wstring root = wide.substr(4, 3); // "C:\"
        if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE)
            m_network = "SMB";
    }
    state = State::Held;
    return {Status::Done, {}, {}};
}

std::string DirectoryLock::sharedFileSystem() const {
    return m_mutex ? m_network : std::string();
}

void DirectoryLock::release() {
    m_mutex.reset();
    m_network.clear();
}

EntryKind kindOf(const Directory& dir, const std::string& name) {
    DWORD error = 0;
    const DWORD attributes = attributesAt(dir.handle(), name, error);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return EntryKind::Unknown;
    return kindOfAttributes(attributes);
}

} // namespace fsops
