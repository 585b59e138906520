// The database's snapshot on Windows: the volume serial number and file index stand for device and inode,
// the last write time for the modification time; the digest of the bytes is folded as on POSIX.
#include "fsops/fileSnapshot.h"

#include "fsops/windows/windowsPath.h"

#include <functional>
#include <string_view>
#include <vector>

namespace fsops {

using namespace windows;

namespace {

constexpr std::size_t kChunk = 1 << 20;

bool identityFrom(HANDLE h, std::int64_t& size, std::uint64_t& device, std::uint64_t& inode,
                  std::int64_t& modified) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    device = info.dwVolumeSerialNumber;
    inode = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    size = std::int64_t(std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    modified = std::int64_t(
        (std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime) *
        100);
    return true;
}

// The web server may hold the database open for writing; reading it must not stop that, nor its renames.
HANDLE openShared(const std::string& path) {
    return CreateFileW(widePath(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

} // namespace

Outcome FileSnapshot::take(const std::string& path) {
    std::string reason;
    m_taken = read(path, m_identity, m_digest, reason);
    if (!m_taken)
        return {Status::Failed, reason, {}};
    return {Status::Done, {}, {}};
}

bool FileSnapshot::sameAs(const std::string& path) const {
    if (!m_taken)
        return false;
    Identity now;
    if (!identityOf(path, now))
        return false;
    if (now == m_identity)
        return true;
    if (now.size != m_identity.size)
        return false;
    std::uint64_t digest = 0;
    std::string ignored;
    return read(path, now, digest, ignored) && now.size == m_identity.size && digest == m_digest;
}

bool FileSnapshot::identityOf(const std::string& path, Identity& identity) {
    const Descriptor file(openForAttributes(path, true));
    return bool(file) &&
           identityFrom(file.get(), identity.size, identity.device, identity.inode, identity.modified);
}

bool FileSnapshot::read(const std::string& path, Identity& identity, std::uint64_t& digest,
                        std::string& reason) {
    const Descriptor file(openShared(path));
    if (!file ||
        !identityFrom(file.get(), identity.size, identity.device, identity.inode, identity.modified)) {
        reason = because("open", path, GetLastError());
        return false;
    }
    std::vector<char> buffer(kChunk);
    std::uint64_t folded = 0xcbf29ce484222325u;
    std::int64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
            reason = because("read", path, GetLastError());
            return false;
        }
        if (got == 0)
            break;
        total += got;
        const std::uint64_t chunk =
            std::hash<std::string_view>{}(std::string_view(buffer.data(), std::size_t(got)));
        folded = (folded ^ chunk ^ std::uint64_t(got)) * 0x100000001b3u;
    }
    identity.size = total;
    digest = folded;
    return true;
}

} // namespace fsops
