#include "fsops/nameIndex.h"

#include "fsops/fileOps.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

#include "text/caseFold.h"

namespace fsops {

namespace {

constexpr std::uint64_t kTagShift = 32;

} // namespace

NameIndex::Key::Key(std::string_view name) : name(name), ascii(true) {
    // Most picture names are ASCII: lowered in one pass, and only the others take the Unicode way.
    folded.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        folded[i] = text::asciiLower(c);
    }
    if (!ascii)
        folded = fold(name);
    hash = std::hash<std::string_view>{}(folded);
}

std::string NameIndex::fold(std::string_view utf8Name) {
    return text::foldCase(utf8Name);
}

Outcome NameIndex::build(const std::string& path) {
    Directory dir;
    if (Outcome opened = Directory::open(path, dir); !opened.ok()) {
        clear();
        return opened;
    }
    return build(dir);
}

void NameIndex::clear() {
    m_chars.clear();
    m_entries.clear();
    m_longestName = 0;
    m_slots.clear();
}

std::string_view NameIndex::name(Id id) const {
    const Entry& entry = m_entries[id];
    return std::string_view(m_chars.data() + entry.offset, entry.length);
}

void NameIndex::unmarkAll(std::uint8_t marks) {
    for (Entry& entry : m_entries)
        entry.marks &= static_cast<std::uint8_t>(~marks);
}

// Entries find their names by 32-bit offsets: past 4 GiB of names one would wrap onto another's bytes.
bool NameIndex::roomFor(std::size_t length) const {
    return length <= kMaxNameLength && m_chars.size() + length <= std::numeric_limits<std::uint32_t>::max();
}

NameIndex::Id NameIndex::add(std::string_view name, EntryKind kind) {
    if (!roomFor(name.size()))
        throw std::length_error("NameIndex::add: no room for a name of " + std::to_string(name.size()) +
                                " bytes");
    const Id id = static_cast<Id>(m_entries.size());
    const std::uint32_t tag = append(name, kind);
    if ((m_entries.size() + 1) * 4 > m_slots.size() * 3)
        rehash(m_entries.size() * 2);
    insert(tag, id);
    return id;
}

std::uint32_t NameIndex::append(std::string_view name, EntryKind kind) {
    const Key key(name);
    m_entries.push_back({static_cast<std::uint32_t>(m_chars.size()), static_cast<std::uint16_t>(name.size()),
                         0, static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(key.ascii)});
    m_chars.insert(m_chars.end(), name.begin(), name.end());
    m_longestName = std::max(m_longestName, name.size());
    return std::uint32_t(key.hash >> kTagShift);
}

void NameIndex::placeAll(const Array<std::uint32_t>& tags) {
    if (!m_entries.empty())
        rehash(m_entries.size());
    for (Id id = 0; id < tags.size(); ++id)
        insert(tags[id], id);
}

// A slot holds the key's tag (the hash's high half), which also says where its probe starts, so that growing
// moves slots without folding or hashing any name again. The tag scaled to the table's size is the first slot
// tried: the table need not have a power of two slots, so a listing's table is no more than half again as
// large as its entries (at a million pictures a power of two would take up to twice the room).
std::size_t NameIndex::home(std::uint32_t tag) const {
    return std::size_t((std::uint64_t(tag) * m_slots.size()) >> 32);
}

std::size_t NameIndex::after(std::size_t slot) const {
    return slot + 1 == m_slots.size() ? 0 : slot + 1;
}

void NameIndex::insert(std::uint32_t tag, Id id) {
    std::size_t slot = home(tag);
    while (m_slots[slot] != 0)
        slot = after(slot);
    m_slots[slot] = (std::uint64_t(tag) << kTagShift) | (std::uint64_t(id) + 1);
}

// Room for `entries` entries and one more, the slots already placed moved over: two thirds full when made for
// a whole listing, and twice as large when entries added one by one fill three quarters.
void NameIndex::rehash(std::size_t entries) {
    if (!m_slots.empty() && (entries + 1) * 4 <= m_slots.size() * 3)
        return;
    const std::size_t capacity = std::max<std::size_t>({64, (entries + 1) * 3 / 2 + 1, m_slots.size() * 2});
    Array<std::uint64_t> old(capacity, 0);
    old.swap(m_slots);
    for (const std::uint64_t slot : old)
        if (slot != 0)
            insert(std::uint32_t(slot >> kTagShift), Id((slot & 0xffffffffu) - 1));
}

bool NameIndex::sameFolded(const Entry& entry, const Key& key) const {
    const char* chars = m_chars.data() + entry.offset;
    if (entry.ascii && key.ascii) {
        if (entry.length != key.folded.size())
            return false;
        for (std::size_t i = 0; i < entry.length; ++i)
            if (text::asciiLower(chars[i]) != key.folded[i])
                return false;
        return true;
    }
    return fold(std::string_view(chars, entry.length)) == key.folded;
}

NameIndex::Found NameIndex::find(std::string_view name) const {
    return find(name, Filter{});
}

NameIndex::Found NameIndex::find(std::string_view name, Filter filter) const {
    if (m_slots.empty() || name.size() > kMaxNameLength)
        return {};
    return find(Key(name), filter);
}

void NameIndex::prefetch(const Key* keys, std::size_t count) const {
    if (m_slots.empty())
        return;
    // Each pass reads what the one before brought in and asks for the next thing, for every key: the reads
    // of one pass are under way together. The slots with the key's tag lead to the entries, which lead to
    // the names. A probe may run on into the next cache line of slots, so that one is asked for too.
    constexpr std::size_t kSlotsPerLine = 64 / sizeof(std::uint64_t);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t slot = home(std::uint32_t(keys[k].hash >> kTagShift));
        __builtin_prefetch(&m_slots[slot]);
        __builtin_prefetch(&m_slots[(slot + kSlotsPerLine) % m_slots.size()]);
    }
    // The first slot with the key's tag: nearly always the name's.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t tag = std::uint32_t(keys[k].hash >> kTagShift);
            for (std::size_t slot = home(tag); m_slots[slot] != 0; slot = after(slot)) {
                if ((m_slots[slot] >> kTagShift) != tag)
                    continue;
                const Entry& entry = m_entries[(m_slots[slot] & 0xffffffffu) - 1];
                if (pass == 0)
                    __builtin_prefetch(&entry);
                else
                    __builtin_prefetch(m_chars.data() + entry.offset);
                break;
            }
        }
}

NameIndex::Found NameIndex::find(const Key& key, Filter filter) const {
    const std::string_view name = key.name;
    if (m_slots.empty() || name.size() > kMaxNameLength)
        return {};
    const std::uint32_t tag = std::uint32_t(key.hash >> kTagShift);
    // Names equal without regard to case; more than a few only in a directory built to be odd, and those are
    // ambiguous whatever the rest says.
    constexpr std::size_t kKept = 8;
    Id folded[kKept];
    std::size_t foldedCount = 0;
    for (std::size_t slot = home(tag); m_slots[slot] != 0; slot = after(slot)) {
        if ((m_slots[slot] >> kTagShift) != tag)
            continue;
        const Id id = static_cast<Id>((m_slots[slot] & 0xffffffffu) - 1);
        const Entry& entry = m_entries[id];
        if ((entry.marks & filter.skip) != 0 || (filter.need != 0 && (entry.marks & filter.need) == 0))
            continue;
        // Nearly every name asked for is there as written: that is one comparison of bytes, no folding.
        if (this->name(id) == name)
            return {Match::Exact, id};
        if (!sameFolded(entry, key))
            continue;
        if (foldedCount < kKept)
            folded[foldedCount] = id;
        ++foldedCount;
    }
    if (foldedCount == 0)
        return {};
    const std::size_t kept = std::min(foldedCount, kKept);
    if (!key.ascii || std::any_of(folded, folded + kept, [this](Id id) { return !m_entries[id].ascii; })) {
        const std::string wanted = text::toNfc(name);
        Id same = kNone;
        int sameCount = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            const Id id = folded[i];
            if (text::toNfc(this->name(id)) == wanted) {
                same = id;
                ++sameCount;
            }
        }
        if (sameCount == 1)
            return {Match::SameNormalForm, same};
        if (sameCount > 1)
            return {Match::Ambiguous, kNone};
    }
    if (foldedCount > 1)
        return {Match::Ambiguous, kNone};
    return {Match::OtherCase, folded[0]};
}

} // namespace fsops
