// The Windows listing of a directory into a NameIndex: one FindFirstFileExW scan (the basic information only,
// fetched in large blocks), the kind taken from the entry's attributes, names turned from UTF-16 to UTF-8.
#include "fsops/nameIndex.h"

#include "fsops/fileOps.h"
#include "fsops/windows/windowsPath.h"
#include "text/utf16.h"

namespace fsops {

using namespace windows;

namespace {

// As kindOf() tells it: a reparse point (a symbolic link, a junction) is a link whatever it leads to.
EntryKind kindFromListing(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::Other;
    return EntryKind::File;
}

// Closes the search it holds.
struct Search {
    HANDLE h = INVALID_HANDLE_VALUE;
    Search() = default;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() {
        if (h != INVALID_HANDLE_VALUE)
            FindClose(h);
    }
};

} // namespace

Outcome NameIndex::build(const Directory& dir) {
    clear();
    const std::string shown = dir.path().empty() ? "." : dir.path();
    WIN32_FIND_DATAW found;
    Search search;
    search.h = FindFirstFileExW(widePath(dir.pathOf("*")).c_str(), FindExInfoBasic, &found,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A drive's root has no "." and "..": nothing found there is an empty directory.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES)
            return {Status::Done, {}, {}};
        return {Status::Failed, because("FindFirstFileEx", shown, error), {}};
    }
    // The slots are laid out once the listing is whole, when the number of entries is known.
    Array<std::uint32_t> tags;
    std::string name;
    bool tooMany = false;
    do {
        const std::u16string_view wide(reinterpret_cast<const char16_t*>(found.cFileName));
        if (wide == u"." || wide == u"..")
            continue;
        name = text::utf16ToUtf8(wide);
        if (!roomFor(name.size())) {
            tooMany = true;
            break;
        }
        tags.push_back(append(name, kindFromListing(found.dwFileAttributes)));
    } while (FindNextFileW(search.h, &found));
    const DWORD error = tooMany ? ERROR_SUCCESS : GetLastError();
    if (tooMany || error != ERROR_NO_MORE_FILES) {
        clear();
        return {Status::Failed,
                tooMany ? "FindNextFile(" + shown + "): the names take more than the 4 GiB an index holds"
                        : because("FindNextFile", shown, error),
                {}};
    }
    placeAll(tags);
    return {Status::Done, {}, {}};
}

} // namespace fsops
