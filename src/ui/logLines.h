// The lines of the activity log, without any toolkit, so that every front end shows, copies and saves the
// same log. A line is a time of day, the time separator in force when it came, and a message in UTF-8; it is
// turned into its text "hh:nn:ss - message" only when asked for (painted, copied, saved). Two million lines
// of a run fit in about 15 MB: a message's leading part up to its last '/' (a folder, as in "Copy small from:
// /srv/site/Foto/"), or the leading part its caller names, is stored once when later lines start the same way
// and referred to by number; the rest is
// stored as what differs from the line before (p000001.jpg, then p000001B.jpg: a "B"); the second as the step
// from the line before. Lines are only ever appended, in blocks that are never moved. Not thread-safe: one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class LogLines {
public:
    LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The separator put between the time's fields of the lines appended from now on (UTF-8, one character:
    // ':' until set). The front end looks it up in its locale once, not for every line.
    void setTimeSeparator(std::string_view separator);
    const std::string& timeSeparator() const { return m_separators[m_separator]; }

    // Adds the line "hh:nn:ss - message" (secondOfDay 0 to 86399, each ':' being the time separator).
    // `message` is UTF-8 as it is to be shown: the front end replaces what is not UTF-8 before. Amortised
    // constant time: nothing already stored is touched or moved.
    void append(int secondOfDay, std::string_view message);
    // The same for the message lead + rest, where `lead` is a leading part that later lines repeat (a
    // folder's path after the words before it): it is stored once and not searched for in the message.
    void append(int secondOfDay, std::string_view lead, std::string_view rest);
    void clear();

    std::size_t size() const { return m_lines; }
    bool isEmpty() const { return m_lines == 0; }

    // The line at `index` (index < size()) as it is shown: "hh:nn:ss - message", UTF-8.
    std::string line(std::size_t index) const;
    // Appends that line, without a line break, to `out`.
    void appendLine(std::size_t index, std::string& out) const;
    // Calls visit(index, text) for the lines first to last - 1 in order, cheaper than line() for each.
    void forEach(std::size_t first, std::size_t last,
                 const std::function<void(std::size_t index, std::string_view text)>& visit) const;
    // Every line, joined by '\n' (none after the last).
    std::string text() const;
    // Gives every line, each followed by '\n', to `write` in pieces of about a megabyte. False as soon as
    // `write` returns false.
    bool write(const std::function<bool(std::string_view bytes)>& write) const;

    // The bytes the lines take, without the room kept for growing: for measuring.
    std::size_t storedBytes() const;

private:
    // Lines are stored in groups of a few dozen, each group in one block: a line is read by decoding its
    // group from the start, since each line is stored against the one before.
    struct Group {
        std::size_t firstLine = 0;
        std::uint32_t block = 0;
        std::uint32_t offset = 0;    // where the group starts in its block
        std::uint32_t separator = 0; // index in m_separators, the same for the whole group
    };
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    // A leading part seen recently, not yet (id < 0) or already in m_prefixes.
    struct Candidate {
        std::string text;
        std::int64_t id = -1;
        std::uint64_t lastUse = 0;
    };
    // Decodes one group's lines in order.
    class Reader;

    // Where a recent candidate holds `text`: its number + 1, stored first if it was only a candidate. Else
    // 0, with `oldest` the candidate least lately used.
    std::uint32_t useCandidate(std::string_view text, Candidate*& oldest);
    std::uint32_t prefixFor(std::string_view message);
    std::uint32_t leadFor(std::string_view lead);
    // Appends the line made of the stored leading part `prefix` (0: none) and `tail`.
    void store(int secondOfDay, std::uint32_t prefix, std::string_view tail);
    void startGroup(std::size_t messageBytes);
    std::size_t groupOf(std::size_t index) const;
    void putLine(std::string& out, int secondOfDay, std::uint32_t separator, std::uint32_t prefix,
                 std::string_view tail) const;

    std::vector<Block> m_blocks;
    std::vector<Group> m_groups;
    std::size_t m_lines = 0;
    std::vector<std::string> m_separators;
    std::uint32_t m_separator = 0;
    std::vector<std::string> m_prefixes;
    std::array<Candidate, 4> m_recent{};
    std::uint64_t m_uses = 0;
    // The last line of the open group, which the next one is stored against.
    int m_lastSecond = 0;
    std::unique_ptr<char[]> m_lastTail;
    std::size_t m_lastTailSize = 0;
    std::size_t m_lastTailCapacity = 0;
};

} // namespace ui
