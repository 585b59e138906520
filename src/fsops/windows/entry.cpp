// Single entries on Windows: attributes, file index and owner SID through one handle opened with every
// share mode; a reparse point (symbolic link or junction) is the link unless followed. Entries of an open
// directory are opened relative to its handle (entryAt.h).
#include "fsops/entry.h"

#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"
#include "text/utf16.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

namespace fsops {

using namespace windows;

namespace {

Outcome done() {
    return {Status::Done, {}, {}};
}

Outcome failed(const char* call, const std::string& path, DWORD error) {
    return {isMissing(error) ? Status::SourceMissing : Status::Failed, because(call, path, error), {}};
}

// The entry's own handle, with the right to read its owner where that is granted.
HANDLE openEntry(const std::string& path, bool follow, DWORD access) {
    return CreateFileW(widePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// The owner's SID as bytes; empty where the system does not say.
std::string ownerOf(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string sid;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS &&
        owner != nullptr && IsValidSid(owner))
        sid.assign(static_cast<const char*>(owner), GetLengthSid(owner));
    LocalFree(descriptor);
    return sid;
}

Outcome described(HANDLE h, const std::string& shown, bool followed, Entry& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return failed("GetFileInformationByHandle", shown, GetLastError());
    out.kind = kindOfAttributes(info.dwFileAttributes, followed);
    out.identity = {std::uint64_t(info.dwVolumeSerialNumber),
                    std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    out.owner.sid = ownerOf(h);
    return done();
}

std::string utf8(const wchar_t* text, std::size_t length);

// Where the open entry really is, without the "\\?\" prefix; empty when the system does not say.
std::wstring finalPath(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    }
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        path.erase(0, 4);
    return path;
}

// Wine shows a symbolic link of the host as the directory it leads to, and renaming it moves that
// directory. Such a link shows only in where the directory really is: not in the directory that names it.
// `target` is then that place.
bool hiddenLink(HANDLE entry, const std::string& path, std::string& target) {
    const std::size_t cut = path.find_last_of("\\/", path.find_last_not_of("\\/"));
    if (cut == std::string::npos)
        return false;
    const Descriptor parent(openEntry(path.substr(0, cut + 1), true, FILE_READ_ATTRIBUTES));
    if (!parent)
        return false;
    const std::wstring where = finalPath(entry);
    std::wstring container = finalPath(parent.get());
    if (where.empty() || container.empty())
        return false;
    if (container.back() != L'\\')
        container += L'\\';
    const bool inside = where.size() > container.size() &&
                        CompareStringOrdinal(where.c_str(), int(container.size()), container.c_str(),
                                             int(container.size()), TRUE) == CSTR_EQUAL &&
                        where.find(L'\\', container.size()) == std::wstring::npos;
    if (inside)
        return false;
    target = utf8(where.c_str(), where.size());
    return true;
}

Outcome examinePath(const std::string& path, bool follow, Entry& out) {
    out = {};
    HANDLE h = openEntry(path, follow, FILE_READ_ATTRIBUTES | READ_CONTROL);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = openEntry(path, follow, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return failed("CreateFile", path, GetLastError());
    const Descriptor entry(h);
    const Outcome outcome = described(entry.get(), path, follow, out);
    std::string target;
    if (outcome.ok() && !follow && out.kind == EntryKind::Directory &&
        hiddenLink(entry.get(), path, target)) {
        // A link whose owner no one can name: the tool never follows it.
        out.kind = EntryKind::Link;
        out.owner = {};
    }
    return outcome;
}

// The token's user, as SID bytes.
std::string processUser() {
    std::string sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<const char*>(user), GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

std::string utf8(const wchar_t* text, std::size_t length) {
    return text::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// The substitute or print name of a symbolic link's or junction's reparse data.
bool reparseTarget(const unsigned char* data, DWORD size, std::string& out) {
    constexpr std::size_t kHeader = 8; // tag, data length, reserved
    if (size < kHeader + 8)
        return false;
    DWORD tag;
    std::memcpy(&tag, data, sizeof tag);
    std::size_t paths = kHeader + 8; // four offsets and lengths
    if (tag == IO_REPARSE_TAG_SYMLINK)
        paths += 4; // and the flags
    else if (tag != IO_REPARSE_TAG_MOUNT_POINT)
        return false;
    WORD fields[4]; // substitute offset, length, print offset, length (bytes)
    std::memcpy(fields, data + kHeader, sizeof fields);
    const bool usePrint = fields[3] > 0;
    const std::size_t offset = paths + (usePrint ? fields[2] : fields[0]);
    const std::size_t length = usePrint ? fields[3] : fields[1];
    if (offset + length > size)
        return false;
    std::vector<wchar_t> name(length / sizeof(wchar_t));
    std::memcpy(name.data(), data + offset, name.size() * sizeof(wchar_t));
    out = utf8(name.data(), name.size());
    return true;
}

} // namespace

bool Owner::trusted() const {
    if (sid.empty())
        return false;
    const PSID own = PSID(sid.data());
    if (IsWellKnownSid(own, WinLocalSystemSid) || IsWellKnownSid(own, WinBuiltinAdministratorsSid))
        return true;
    static const std::string user = processUser();
    return sid == user;
}

std::string Owner::name() const {
    if (sid.empty())
        return "an owner the system does not name";
    const PSID own = PSID(sid.data());
    wchar_t account[256];
    wchar_t domain[256];
    DWORD accountLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, own, account, &accountLength, domain, &domainLength, &use))
        return domainLength > 0 ? utf8(domain, domainLength) + "\\" + utf8(account, accountLength)
                                : utf8(account, accountLength);
    wchar_t* text = nullptr;
    std::string shown = "user";
    if (ConvertSidToStringSidW(own, &text))
        shown = utf8(text, std::wcslen(text));
    LocalFree(text);
    return shown;
}

Outcome examineAt(const Directory& dir, const std::string& name, Entry& out, Directory::Links links) {
    out = {};
    const bool follow = links == Directory::Links::Followed;
    const DWORD options = follow ? 0 : kOpenReparsePoint;
    Descriptor entry;
    DWORD error =
        openAt(dir.handle(), name, FILE_READ_ATTRIBUTES | READ_CONTROL, kOpenExisting, options, entry);
    if (error == ERROR_ACCESS_DENIED)
        error = openAt(dir.handle(), name, FILE_READ_ATTRIBUTES, kOpenExisting, options, entry);
    if (error != 0)
        return failed("CreateFile", dir.pathOf(name), error);
    return described(entry.get(), dir.pathOf(name), follow, out);
}

Outcome examine(const Directory& dir, Entry& out) {
    out = {};
    // The handle the directory holds may only list; one opened anew from it also reads the owner.
    const Descriptor again(
        ReOpenFile(dir.handle(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
    if (bool(again))
        return described(again.get(), dir.path(), true, out);
    return described(dir.handle(), dir.path(), true, out);
}

Outcome examine(const std::string& path, Entry& out, Directory::Links links) {
    return examinePath(path, links == Directory::Links::Followed, out);
}

bool sameFileAt(const Directory& first, const Directory& second, const std::string& name) {
    Entry inFirst;
    Entry inSecond;
    return examineAt(first, name, inFirst).ok() && examineAt(second, name, inSecond).ok() &&
           inFirst.kind == EntryKind::File && inFirst.identity == inSecond.identity;
}

namespace {

Outcome readLink(HANDLE link, const std::string& path, std::string& out) {
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &size,
                         nullptr))
        return failed("DeviceIoControl", path, GetLastError());
    if (!reparseTarget(data.data(), size, out))
        return {Status::Failed, "readlink(" + path + "): not a symbolic link or junction", {}};
    return done();
}

} // namespace

Outcome linkTarget(const std::string& path, std::string& out) {
    out.clear();
    const Descriptor link(openEntry(path, false, FILE_READ_ATTRIBUTES));
    if (!link)
        return failed("CreateFile", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (describe(link.get(), info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        hiddenLink(link.get(), path, out))
        return done();
    return readLink(link.get(), path, out);
}

Outcome linkTargetAt(const Directory& dir, const std::string& name, std::string& out) {
    out.clear();
    Descriptor link;
    if (const DWORD error =
            openAt(dir.handle(), name, FILE_READ_ATTRIBUTES, kOpenExisting, kOpenReparsePoint, link))
        return failed("CreateFile", dir.pathOf(name), error);
    return readLink(link.get(), dir.pathOf(name), out);
}

Outcome removeDirectoryAt(const Directory& parent, const std::string& name) {
    const std::string path = parent.pathOf(name);
    // A junction or a link to a directory goes as itself; a file is refused (ERROR_DIRECTORY).
    Descriptor entry;
    DWORD error = openAt(parent.handle(), name, DELETE | FILE_READ_ATTRIBUTES, kOpenExisting,
                         kDirectoryFile | kOpenReparsePoint, entry);
    if (error == 0)
        error = removeOpen(entry.get());
    if (error == 0 || isMissing(error))
        return done();
    return {Status::Failed, because("RemoveDirectory", path, error), {}};
}

} // namespace fsops
