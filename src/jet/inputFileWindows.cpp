// The database file on Windows: opened through the wide-character API on a \\?\ path, shared with every
// other program (the web server keeps the database open, and may write or rename it), and read at offsets.
#include "jet/inputFile.h"

#include "fsops/windows/windowsPath.h"
#include "text/widePath.h"

#include <windows.h>

namespace jet {
namespace {

// ERROR_INVALID_NAME counts as missing, so a malformed path is reported like a file that is not
// there.
InputFile::Status statusOf(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
        return InputFile::Status::NotFound;
    if (error == ERROR_ACCESS_DENIED)
        return InputFile::Status::AccessDenied;
    return InputFile::Status::Failed;
}

} // namespace

InputFile::OpenResult InputFile::open(const std::string& path) {
    OpenResult result;
    const std::wstring wide = text::widePath(path);
    // An empty wide path gets a reason of its own, since no system error describes it.
    if (wide.empty()) {
        result.status = Status::NotFound;
        result.reason = "the name is not valid UTF-8";
        return result;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        result.status = statusOf(error);
        result.reason = fsops::windows::errorText(error);
        return result;
    }
    // Directories and devices are refused before CreateFileW, which can open both.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        result.status = Status::NotAFile;
        return result;
    }
    // The share flags let other processes read, write, rename or delete the file while this handle
    // is open.
    fsops::Descriptor file(CreateFileW(wide.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        // Only a refused access keeps its status; any other failure, including the file vanishing
        // since the attribute check, becomes Failed.
        result.status = statusOf(error) == Status::AccessDenied ? Status::AccessDenied : Status::Failed;
        result.reason = fsops::windows::errorText(error);
        return result;
    }
    LARGE_INTEGER size;
    // A handle that is not on disk, such as a pipe put at the path after the check, is refused;
    // the size is taken once, here.
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
        result.status = Status::NotAFile;
        return result;
    }
    result.status = Status::Opened;
    result.file.reset(new InputFile(std::move(file), std::uint64_t(size.QuadPart)));
    return result;
}

InputFile::~InputFile() = default;

std::size_t InputFile::readAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        // The 64-bit position is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh
        // 1.
        at.Offset = DWORD(position);
        at.OffsetHigh = DWORD(position >> 32);
        const std::size_t left = size - done;
        // ReadFile takes a DWORD count, so each call asks for at most 2^30 bytes and a larger
        // request loops.
        const DWORD chunk = left > (1u << 30) ? DWORD(1u << 30) : DWORD(left);
        DWORD got = 0;
        // A failed call or a zero-byte read stops the loop, and the caller gets the count read so
        // far.
        if (!ReadFile(m_file.get(), buffer + done, chunk, &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace jet
