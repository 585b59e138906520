// The entries of one directory, read in one scan and kept compactly (about 30 bytes an entry, so a picture
// directory of two million files fits), found by their exact name, by the same name in another Unicode normal
// form (NFC against NFD, as folders copied from a Mac hold them), or without regard to letter case, for data
// folders that come from file systems which ignore it. Each entry carries marks a caller may set; look-ups
// can pass over marked entries or look at them only. Single-threaded.
#pragma once

#include "fsops/directory.h"
#include "fsops/largeArray.h"
#include "fsops/outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fsops {

class NameIndex {
public:
    using Id = std::uint32_t;
    static constexpr Id kNone = ~Id(0);
    // The longest name an entry holds. No listing gives a longer one: a directory entry's record length is
    // 16 bits (FUSE passes names of up to 1024 bytes, as NTFS and exFAT hold them; ext4 and tmpfs 255).
    static constexpr std::size_t kMaxNameLength = 0xffff;

    // Lists `dir` once (no stat per entry; the kind comes from the listing where the file system gives it).
    // Not Done when the directory cannot be opened (SourceMissing: no directory at `path`) or read to its
    // end, or its names take more than 4 GiB, with the call and the system's reason; the index is then empty.
    Outcome build(const Directory& dir);
    Outcome build(const std::string& path);
    void clear();

    std::size_t size() const { return m_entries.size(); }
    // The length of the longest name in the index (0 when empty): names over NAME_MAX show that the file
    // system holds them.
    std::size_t longestName() const { return m_longestName; }
    std::string_view name(Id id) const;
    EntryKind kind(Id id) const { return EntryKind(m_entries[id].kind); }

    // Marks are bits of a caller's choosing (1, 2, 4, ...).
    bool marked(Id id, std::uint8_t marks) const { return (m_entries[id].marks & marks) != 0; }
    void mark(Id id, std::uint8_t marks) { m_entries[id].marks |= marks; }
    void unmark(Id id, std::uint8_t marks) { m_entries[id].marks &= static_cast<std::uint8_t>(~marks); }
    void unmarkAll(std::uint8_t marks);

    // How a name was found. The order is the order of preference.
    enum class Match { Exact, SameNormalForm, OtherCase, Ambiguous, None };
    struct Found {
        Match match = Match::None;
        Id id = kNone; // set unless None or Ambiguous
    };
    // Which entries a look-up considers: those carrying none of `skip` and, when `need` is not 0, some of
    // `need`.
    struct Filter {
        std::uint8_t skip = 0;
        std::uint8_t need = 0;
    };
    // The entry named exactly `name`; else the single entry equal to it in NFC; else the single entry equal
    // to it without regard to letter case (Unicode case folding, in NFC). Two or more at the deciding step:
    // Ambiguous. Names that are not UTF-8 are found by their exact bytes only.
    Found find(std::string_view name, Filter filter) const;
    Found find(std::string_view name) const;

    // A name made ready for look-ups, folded and hashed once, for several finds in one index or in several.
    // It refers to `name`'s bytes, which must outlive it.
    class Key {
    public:
        explicit Key(std::string_view name);
        // The name as it was given.
        std::string_view text() const { return name; }

    private:
        friend class NameIndex;
        std::string_view name;
        bool ascii;
        std::string folded;
        std::uint64_t hash = 0;
    };
    Found find(const Key& key, Filter filter) const;
    // Asks the processor to bring what finding these keys will read (their slots, entries and names) into its
    // cache, a group of keys at a time, so that the finds which follow do not each wait for memory in turn:
    // in an index of millions of names each find otherwise waits for three reads from memory, one after the
    // other. Changes nothing; only worth it for many finds in a large index.
    void prefetch(const Key* keys, std::size_t count) const;
    // The same for one entry known by its id, in two steps: first the entry, then (once the entry is in the
    // cache, a step later) its name, which the entry leads to.
    void prefetchEntry(Id id) const { __builtin_prefetch(&m_entries[id]); }
    void prefetchName(Id id) const { __builtin_prefetch(m_chars.data() + m_entries[id].offset); }

    // Appends an entry, for an index kept in step with what is added to the directory after the scan.
    // Throws std::length_error for a name longer than kMaxNameLength, which no directory can hold, or when
    // the index holds 4 GiB of names.
    Id add(std::string_view name, EntryKind kind);

    // The key names are compared by without regard to letter case: case-folded NFC (ASCII: lower case).
    static std::string fold(std::string_view utf8Name);

private:
    struct Entry {
        std::uint32_t offset; // into m_chars
        std::uint16_t length; // up to kMaxNameLength
        std::uint8_t marks;
        std::uint8_t kind : 7;
        std::uint8_t ascii : 1;
    };
    static_assert(sizeof(Entry) == 8, "millions of entries: an entry stays at 8 bytes");
    template <class T> using Array = std::vector<T, LargeArrayAllocator<T>>;
    bool roomFor(std::size_t length) const;
    // Stores the entry (once roomFor() said yes) and returns its tag; the slot is inserted by the caller.
    std::uint32_t append(std::string_view name, EntryKind kind);
    // Lays the slots out once for a whole listing, the entries' tags in the entries' order.
    void placeAll(const Array<std::uint32_t>& tags);

    // The POSIX listing's steps (posix/nameIndexListing.cpp): one part of a listing, and the upper half of a
    // hash-ordered one listed meanwhile by a thread.
    class Part;
    class UpperHalf;
    std::size_t home(std::uint32_t tag) const;
    std::size_t after(std::size_t slot) const;
    void insert(std::uint32_t tag, Id id);
    void rehash(std::size_t entries);
    bool sameFolded(const Entry& entry, const Key& key) const;

    Array<char> m_chars;
    Array<Entry> m_entries;
    std::size_t m_longestName = 0;
    // Open addressing, linear probing from the tag: (tag << 32) | (id + 1), the tag being the hash's high 32
    // bits; 0 is an empty slot. At most three quarters full, of any size.
    Array<std::uint64_t> m_slots;
};

} // namespace fsops
