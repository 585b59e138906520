#include "fsops/windows/stagedCopy.h"

#include "fsops/fileOps.h"
#include "fsops/windows/fileCalls.h"

#include <bcrypt.h>

#include <vector>

namespace fsops {

namespace windows {

bool stageCopy(HANDLE source, const std::string& sourcePath, const Directory& to, Staged& out,
               std::string& reason) {
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16 && isTaken(error); ++attempt) {
        out.name = uniqueName(kTempPrefix);
        error =
            openAt(to.handle(), out.name, GENERIC_WRITE | DELETE, kCreateNew, kSequentialOnly, out.file, 0);
    }
    if (error != 0) {
        reason = because("CreateFile", to.pathOf(out.name), error);
        return false;
    }
    const std::string temp = to.pathOf(out.name);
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
        if (!WriteFile(out.file.get(), buffer.data(), got, &written, nullptr) || written != got) {
            reason = because("WriteFile", temp, GetLastError());
            ok = false;
            break;
        }
    }
    FILETIME created, accessed, modified;
    if (ok && GetFileTime(source, &created, &accessed, &modified))
        SetFileTime(out.file.get(), nullptr, nullptr, &modified);
    if (ok && !FlushFileBuffers(out.file.get())) {
        reason = because("FlushFileBuffers", temp, GetLastError());
        ok = false;
    }
    if (!ok) {
        removeOpen(out.file.get());
        out.file.reset();
    }
    return ok;
}

Outcome moveAcrossVolumes(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName) {
    const std::string source = from.pathOf(name);
    const std::string target = to.pathOf(toName);
    // Shared for reading only: a program writing to the file keeps it from being moved. The handle removes
    // the source itself once the copy is whole, so nobody can open it for writing in between.
    Descriptor in;
    if (const DWORD error = openAt(from.handle(), name, GENERIC_READ | DELETE, kOpenExisting,
                                   kSequentialOnly | kOpenReparsePoint, in, FILE_SHARE_READ)) {
        return outcome(isMissing(error) ? Status::SourceMissing : Status::Failed,
                       because("CreateFile", source, error));
    }
    std::string reason;
    Staged copy;
    if (!stageCopy(in.get(), source, to, copy, reason))
        return outcome(Status::Failed, reason);
    if (const DWORD error = renameTo(copy.file.get(), to.handle(), toName, false)) {
        removeOpen(copy.file.get());
        return outcome(isTaken(error) ? Status::TargetExists : Status::Failed,
                       because("MoveFileEx", to.pathOf(copy.name), target, error));
    }
    // The copy is whole under the target name; the source goes only now, or the copy goes again.
    if (const DWORD error = removeOpen(in.get())) {
        removeOpen(copy.file.get());
        return outcome(Status::Failed, because("DeleteFile", source, error));
    }
    return done();
}

} // namespace windows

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

} // namespace fsops
