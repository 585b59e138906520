// The one listing of a directory in the POSIX files of the file layer: readdir() on a descriptor of its own,
// so the Directory's stays where it is. Internal to src/fsops/posix.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include <dirent.h>

namespace fsops::posix {

// Closes the listing it holds.
class UniqueDir {
public:
    explicit UniqueDir(DIR* dir) : m_dir(dir) {}
    ~UniqueDir() {
        if (m_dir)
            ::closedir(m_dir);
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;

    DIR* get() const { return m_dir; }
    explicit operator bool() const { return m_dir != nullptr; }

private:
    DIR* m_dir = nullptr;
};

// A listing of `dir` on a descriptor of its own, from its start; null with errno set when it cannot be
// opened.
DIR* openListing(const Directory& dir);

// Calls `visit` with every name in `dir` but "." and "..", and what the listing says the entry is (Unknown
// where the file system's listing does not say). Failed, with "opendir(path)" or "readdir(path)" and the
// system's reason, when the directory cannot be read to its end; the names visited until then stand.
Outcome eachEntry(const Directory& dir,
                  const std::function<void(std::string_view name, EntryKind kind)>& visit);

// What an entry is, as the listing's d_type says.
inline EntryKind kindOf(unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Directory;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

// A position no listing stops at: read to the end.
constexpr std::uint64_t kListingEnd = ~std::uint64_t(0);

// The loop under every listing, for callers that list millions of names and so take no function object per
// name: reads `listing` from position `from` (0: its start) and calls visit(name, kind) for each name but "."
// and "..", until `visit` returns false, or (unless `until` is kListingEnd) before the first entry at
// position `until` or beyond, an entry's position being the one the entry before it gave as its d_off.
// 0 when the listing ended or was stopped, otherwise the errno readdir() failed with.
template <class Visit> int readListing(DIR* listing, std::uint64_t from, std::uint64_t until, Visit&& visit) {
    if (from != 0)
        ::seekdir(listing, long(from));
    const bool bounded = until != kListingEnd;
    std::uint64_t at = from; // the position of the entry readdir() gives next
    for (;;) {
        // readdir() tells the end from an error only through errno, which the visit may touch.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
            return errno;
        if (bounded && at >= until)
            return 0;
        at = std::uint64_t(entry->d_off);
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (!visit(std::string_view(name, std::strlen(name)), kindOf(entry->d_type)))
            return 0;
    }
}

} // namespace fsops::posix
