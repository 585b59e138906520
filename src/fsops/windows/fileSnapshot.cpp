// The database's snapshot on Windows: the volume serial number and file index stand for device and inode,
// the last write time for the modification time.
#include "fsops/fileSnapshot.h"

#include "fsops/snapshotDigest.h"
#include "fsops/windows/windowsPath.h"

namespace fsops {

using namespace windows;

namespace {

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
    snapshot::Digest folded;
    DWORD error = 0;
    const auto readSome = [&](char* buffer, std::size_t size) {
        DWORD got = 0;
        if (ReadFile(file.get(), buffer, DWORD(size), &got, nullptr))
            return long(got);
        error = GetLastError();
        return -1L;
    };
    if (!snapshot::digestWhole(readSome, folded)) {
        reason = because("read", path, error);
        return false;
    }
    identity.size = folded.total();
    digest = folded.value();
    return true;
}

} // namespace fsops
