#include "fsops/windows/entryAt.h"

#include "text/utf16.h"

#include <winternl.h>

#include <cstring>
#include <optional>
#include <vector>

namespace fsops::windows {

namespace {

// The name as the NT calls take it; nothing for a name that is not one plain entry.
std::optional<std::u16string> plainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return std::nullopt;
    std::optional<std::u16string> wide = text::utf8ToUtf16(name);
    if (wide && wide->size() * sizeof(char16_t) > 0xfffe)
        return std::nullopt;
    return wide;
}

DWORD errorOf(NTSTATUS status) {
    return status >= 0 ? 0 : RtlNtStatusToDosError(status);
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout: the flag, the directory the name is
// relative to, and the name.
DWORD setName(HANDLE entry, HANDLE toDir, const std::string& toName, bool replace,
              FILE_INFORMATION_CLASS kind) {
    const std::optional<std::u16string> wide = plainName(toName);
    if (!wide)
        return ERROR_INVALID_NAME;
    const ULONG nameBytes = ULONG(wide->size() * sizeof(char16_t));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = toDir;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, wide->data(), nameBytes);
    IO_STATUS_BLOCK io{};
    return errorOf(NtSetInformationFile(entry, &io, info, ULONG(buffer.size()), kind));
}

} // namespace

namespace {

// NtCreateFile relative to `dir`; an empty name is the directory itself, opened anew.
DWORD create(HANDLE dir, std::u16string& name, DWORD access, DWORD disposition, DWORD options,
             Descriptor& out, DWORD share) {
    out.reset();
    UNICODE_STRING objectName;
    objectName.Buffer = reinterpret_cast<PWSTR>(name.data());
    objectName.Length = USHORT(name.size() * sizeof(char16_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    // Names in another letter case are the same name, as for CreateFileW.
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status =
        NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                     disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0)
        return errorOf(status);
    out.reset(h);
    return 0;
}

} // namespace

DWORD openAt(HANDLE dir, const std::string& name, DWORD access, DWORD disposition, DWORD options,
             Descriptor& out, DWORD share) {
    std::optional<std::u16string> wide = plainName(name);
    if (!wide) {
        out.reset();
        return ERROR_INVALID_NAME;
    }
    return create(dir, *wide, access, disposition, options, out, share);
}

bool describe(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(file, &info) != 0;
}

EntryKind kindOfAttributes(DWORD attributes, bool followed) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !followed)
        return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::Other;
    return EntryKind::File;
}

DWORD attributesAt(HANDLE dir, const std::string& name, DWORD& error) {
    Descriptor entry;
    error = openAt(dir, name, FILE_READ_ATTRIBUTES, kOpenExisting, kOpenReparsePoint, entry);
    if (error != 0)
        return INVALID_FILE_ATTRIBUTES;
    BY_HANDLE_FILE_INFORMATION info;
    if (!describe(entry.get(), info)) {
        error = GetLastError();
        return INVALID_FILE_ATTRIBUTES;
    }
    return info.dwFileAttributes;
}

bool existsAt(HANDLE dir, const std::string& name) {
    Descriptor entry;
    const DWORD error = openAt(dir, name, FILE_READ_ATTRIBUTES, kOpenExisting, kOpenReparsePoint, entry);
    return error == 0 || error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

DWORD renameTo(HANDLE entry, HANDLE toDir, const std::string& toName, bool replace) {
    return setName(entry, toDir, toName, replace, FileRenameInformation);
}

DWORD linkTo(HANDLE file, HANDLE toDir, const std::string& toName) {
    return setName(file, toDir, toName, false, FileLinkInformation);
}

DWORD removeOpen(HANDLE entry) {
    FILE_DISPOSITION_INFORMATION dispose{TRUE};
    IO_STATUS_BLOCK io{};
    return errorOf(NtSetInformationFile(entry, &io, &dispose, sizeof dispose, FileDispositionInformation));
}

DWORD forEachEntry(HANDLE directory,
                   const std::function<void(std::u16string_view name, DWORD attributes)>& each) {
    // A handle of its own for each listing, as openat(fd, ".") gives on POSIX: the directory's handle may
    // have been listed before, and a rewound listing may give what that one saw (Wine keeps it).
    std::u16string self;
    Descriptor listed;
    if (const DWORD error =
            create(directory, self, FILE_LIST_DIRECTORY, kOpenExisting, kDirectoryFile, listed, kShareAll))
        return error;
    const HANDLE dir = listed.get();
    // 64 KiB a call, as FIND_FIRST_EX_LARGE_FETCH asks of a search.
    std::vector<unsigned char> buffer(64 * 1024);
    bool first = true;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir,
                                          first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                          buffer.data(), DWORD(buffer.size()))) {
            const DWORD error = GetLastError();
            // A drive's root may hold nothing at all, not even "." and "..".
            return error == ERROR_NO_MORE_FILES || (first && error == ERROR_FILE_NOT_FOUND) ? 0 : error;
        }
        first = false;
        std::size_t offset = 0;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            const std::u16string_view name(reinterpret_cast<const char16_t*>(entry->FileName),
                                           entry->FileNameLength / sizeof(char16_t));
            if (name != u"." && name != u"..")
                each(name, entry->FileAttributes);
            if (entry->NextEntryOffset == 0)
                break;
            offset += entry->NextEntryOffset;
        }
    }
}

} // namespace fsops::windows
