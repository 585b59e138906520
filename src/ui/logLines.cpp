#include "ui/logLines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace ui {
namespace {

// A line is five numbers then bytes, stored against the line before it in its group (for the first line of
// a group, against a line at second 0 with an empty message):
//   varint  the step from the line before's second, zigzag coded (times may go back: midnight, a clock)
//   varint  0, or 1 + the number of the stored leading part the message starts with
//   varint  how many bytes the rest of the message has in common with the start of the line before's rest
//   varint  and with its end
//   varint  the number of bytes between those, which follow
// memcpy and memmove with no bytes to copy, where a pointer may be null (an empty view, an empty buffer).
void copyBytes(char* to, const char* from, std::size_t count) {
    if (count != 0)
        std::memmove(to, from, count);
}

// How many bytes `a` and `b` have in common at their start, up to `limit` (at most the shorter's size); eight
// bytes at a step where the first differing byte is the lowest one of a word.
std::size_t commonHead(std::string_view a, std::string_view b, std::size_t limit) {
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n + 8 <= limit; n += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + n, 8);
            std::memcpy(&y, b.data() + n, 8);
            if (x != y)
                return n + std::size_t(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// The same at their ends.
std::size_t commonEnd(std::string_view a, std::string_view b, std::size_t limit) {
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n + 8 <= limit; n += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + a.size() - n - 8, 8);
            std::memcpy(&y, b.data() + b.size() - n - 8, 8);
            if (x != y)
                return n + std::size_t(std::countl_zero(x ^ y)) / 8;
        }
    }
    while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

constexpr std::size_t kGroupLines = 32;
constexpr std::size_t kMaxVarintBytes = 10;
constexpr std::size_t kLineNumbers = 5;
constexpr std::size_t kBlockBytes = 256 * 1024;
// Shorter leading parts are not worth a number of their own.
constexpr std::size_t kMinPrefixBytes = 8;
constexpr std::size_t kWriteChunkBytes = 1 << 20;
constexpr int kSecondsPerDay = 86400;
constexpr char kTimeDash[] = " - ";

char* putVarint(char* out, std::uint64_t value) {
    while (value >= 0x80) {
        *out++ = char(value | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

std::uint64_t getVarint(const char*& in) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = std::uint8_t(*in++);
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (byte < 0x80)
            return value;
    }
}

std::uint64_t zigzag(std::int64_t value) {
    return value < 0 ? (std::uint64_t(-(value + 1)) << 1) | 1 : std::uint64_t(value) << 1;
}

std::int64_t unzigzag(std::uint64_t value) {
    return (value & 1) != 0 ? -std::int64_t(value >> 1) - 1 : std::int64_t(value >> 1);
}

} // namespace

class LogLines::Reader {
public:
    Reader(const LogLines& lines, std::size_t group) : m_lines(lines) {
        const Group& g = lines.m_groups[group];
        m_in = lines.m_blocks[g.block].bytes.get() + g.offset;
        m_separator = g.separator;
    }

    // Decodes the next line of the group.
    void next() {
        m_second += int(unzigzag(getVarint(m_in)));
        m_prefix = std::uint32_t(getVarint(m_in));
        const std::size_t head = std::size_t(getVarint(m_in));
        const std::size_t kept = std::size_t(getVarint(m_in));
        const std::size_t middle = std::size_t(getVarint(m_in));
        // The kept end moves behind the new middle, then the middle goes in between.
        const std::size_t size = head + middle + kept;
        if (size > m_tail.size())
            m_tail.resize(size);
        copyBytes(m_tail.data() + head + middle, m_tail.data() + m_tailSize - kept, kept);
        copyBytes(m_tail.data() + head, m_in, middle);
        m_in += middle;
        m_tailSize = size;
    }
    void put(std::string& out) const {
        m_lines.putLine(out, m_second, m_separator, m_prefix, std::string_view(m_tail.data(), m_tailSize));
    }

private:
    const LogLines& m_lines;
    const char* m_in = nullptr;
    std::uint32_t m_separator = 0;
    int m_second = 0;
    std::uint32_t m_prefix = 0;
    std::string m_tail;
    std::size_t m_tailSize = 0;
};

LogLines::LogLines() : m_separators{":"} {}

void LogLines::setTimeSeparator(std::string_view separator) {
    if (m_separators[m_separator] == separator)
        return;
    const auto found = std::find(m_separators.begin(), m_separators.end(), separator);
    m_separator = std::uint32_t(found - m_separators.begin());
    if (found == m_separators.end())
        m_separators.emplace_back(separator);
}

std::uint32_t LogLines::useCandidate(std::string_view text, Candidate*& oldest) {
    oldest = &m_recent[0];
    for (Candidate& candidate : m_recent) {
        // The leads of a run differ in their length first ("Copy small from: ", "Copy big from: ").
        if (candidate.text.size() == text.size() && candidate.text == text) {
            if (candidate.id < 0) {
                candidate.id = std::int64_t(m_prefixes.size());
                m_prefixes.push_back(candidate.text);
            }
            candidate.lastUse = ++m_uses;
            return std::uint32_t(candidate.id + 1);
        }
        if (candidate.lastUse < oldest->lastUse)
            oldest = &candidate;
    }
    return 0;
}

std::uint32_t LogLines::prefixFor(std::string_view message) {
    const std::size_t slash = message.rfind('/');
    if (slash == std::string_view::npos || slash + 1 < kMinPrefixBytes)
        return 0;
    const std::string_view prefix = message.substr(0, slash + 1);
    Candidate* oldest = nullptr;
    if (const std::uint32_t stored = useCandidate(prefix, oldest))
        return stored;
    // Kept as a candidate: the next line that starts the same way makes it a stored leading part.
    oldest->text.assign(prefix);
    oldest->id = -1;
    oldest->lastUse = ++m_uses;
    return 0;
}

std::uint32_t LogLines::leadFor(std::string_view lead) {
    Candidate* oldest = nullptr;
    if (const std::uint32_t stored = useCandidate(lead, oldest))
        return stored;
    // Said to come again: stored at once.
    oldest->text.assign(lead);
    oldest->id = std::int64_t(m_prefixes.size());
    oldest->lastUse = ++m_uses;
    m_prefixes.push_back(oldest->text);
    return std::uint32_t(oldest->id + 1);
}

void LogLines::startGroup(std::size_t messageBytes) {
    const std::size_t needed = kLineNumbers * kMaxVarintBytes + messageBytes;
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < needed ||
        m_blocks.back().used > std::numeric_limits<std::uint32_t>::max() - needed) {
        Block block;
        block.capacity = std::max(kBlockBytes, needed);
        // Not cleared: its pages cost memory only once lines are written to them.
        block.bytes.reset(new char[block.capacity]);
        m_blocks.push_back(std::move(block));
    }
    m_groups.push_back(
        {m_lines, std::uint32_t(m_blocks.size() - 1), std::uint32_t(m_blocks.back().used), m_separator});
    m_lastSecond = 0;
    m_lastTailSize = 0;
}

void LogLines::append(int secondOfDay, std::string_view message) {
    const std::uint32_t prefix = prefixFor(message);
    store(secondOfDay, prefix, prefix == 0 ? message : message.substr(m_prefixes[prefix - 1].size()));
}

void LogLines::append(int secondOfDay, std::string_view lead, std::string_view rest) {
    if (lead.size() < kMinPrefixBytes) {
        std::string message;
        message.reserve(lead.size() + rest.size());
        message.append(lead).append(rest);
        append(secondOfDay, message);
        return;
    }
    store(secondOfDay, leadFor(lead), rest);
}

void LogLines::store(int secondOfDay, std::uint32_t prefix, std::string_view tail) {
    secondOfDay = std::clamp(secondOfDay, 0, kSecondsPerDay - 1);
    const std::size_t needed = kLineNumbers * kMaxVarintBytes + tail.size();
    if (m_groups.empty() || m_lines - m_groups.back().firstLine >= kGroupLines ||
        m_groups.back().separator != m_separator || m_blocks.back().capacity - m_blocks.back().used < needed)
        startGroup(tail.size());

    // What the rest has in common with the line before's, at its start and then at its end.
    const std::string_view last(m_lastTail.get(), m_lastTailSize);
    const std::size_t common = std::min(last.size(), tail.size());
    const std::size_t head = commonHead(tail, last, common);
    const std::size_t kept = commonEnd(tail, last, common - head);
    const std::size_t middle = tail.size() - head - kept;

    Block& block = m_blocks.back();
    char* const start = block.bytes.get() + block.used;
    char* out = putVarint(start, zigzag(std::int64_t(secondOfDay) - m_lastSecond));
    out = putVarint(out, prefix);
    out = putVarint(out, head);
    out = putVarint(out, kept);
    out = putVarint(out, middle);
    copyBytes(out, tail.data() + head, middle);
    out += middle;
    block.used += std::size_t(out - start);
    ++m_lines;
    m_lastSecond = secondOfDay;
    // Copied by hand into a buffer that only grows: a string's assign costs more than the rest of a short
    // line.
    if (tail.size() > m_lastTailCapacity) {
        m_lastTailCapacity = std::max(tail.size(), 2 * m_lastTailCapacity);
        m_lastTail.reset(new char[m_lastTailCapacity]);
    }
    copyBytes(m_lastTail.get(), tail.data(), tail.size());
    m_lastTailSize = tail.size();
}

void LogLines::clear() {
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_groups.clear();
    m_groups.shrink_to_fit();
    m_lines = 0;
    m_separators.erase(m_separators.begin() + 1, m_separators.end());
    m_separators[0] = ":";
    m_separator = 0;
    m_prefixes.clear();
    m_prefixes.shrink_to_fit();
    m_recent = {};
    m_uses = 0;
    m_lastSecond = 0;
    m_lastTail.reset();
    m_lastTailSize = m_lastTailCapacity = 0;
}

std::size_t LogLines::groupOf(std::size_t index) const {
    const auto after =
        std::upper_bound(m_groups.cbegin(), m_groups.cend(), index,
                         [](std::size_t i, const Group& group) { return i < group.firstLine; });
    return std::size_t(after - m_groups.cbegin()) - 1;
}

void LogLines::putLine(std::string& out, int secondOfDay, std::uint32_t separator, std::uint32_t prefix,
                       std::string_view tail) const {
    const std::string& sep = m_separators[separator];
    const std::string_view lead = prefix == 0 ? std::string_view() : std::string_view(m_prefixes[prefix - 1]);
    const std::size_t at = out.size();
    out.resize(at + 6 + 2 * sep.size() + 3 + lead.size() + tail.size());
    char* p = out.data() + at;
    const auto put = [&p](std::string_view bytes) {
        copyBytes(p, bytes.data(), bytes.size());
        p += bytes.size();
    };
    const auto twoDigits = [&p](int value) {
        *p++ = char('0' + value / 10);
        *p++ = char('0' + value % 10);
    };
    twoDigits(secondOfDay / 3600);
    put(sep);
    twoDigits(secondOfDay / 60 % 60);
    put(sep);
    twoDigits(secondOfDay % 60);
    put(kTimeDash);
    put(lead);
    put(tail);
}

void LogLines::appendLine(std::size_t index, std::string& out) const {
    const std::size_t group = groupOf(index);
    Reader reader(*this, group);
    for (std::size_t i = m_groups[group].firstLine; i <= index; ++i)
        reader.next();
    reader.put(out);
}

std::string LogLines::line(std::size_t index) const {
    std::string text;
    appendLine(index, text);
    return text;
}

void LogLines::forEach(std::size_t first, std::size_t last,
                       const std::function<void(std::size_t index, std::string_view text)>& visit) const {
    last = std::min(last, m_lines);
    if (first >= last)
        return;
    std::string text;
    for (std::size_t group = groupOf(first), index = m_groups[group].firstLine; index < last; ++group) {
        Reader reader(*this, group);
        const std::size_t end = group + 1 < m_groups.size() ? m_groups[group + 1].firstLine : m_lines;
        for (; index < end && index < last; ++index) {
            reader.next();
            if (index < first)
                continue;
            text.clear();
            reader.put(text);
            visit(index, text);
        }
    }
}

std::string LogLines::text() const {
    std::string out;
    forEach(0, m_lines, [&out](std::size_t index, std::string_view line) {
        if (index > 0)
            out += '\n';
        out += line;
    });
    return out;
}

bool LogLines::write(const std::function<bool(std::string_view bytes)>& write) const {
    std::string chunk;
    chunk.reserve(kWriteChunkBytes + 4096);
    bool ok = true;
    forEach(0, m_lines, [&](std::size_t index, std::string_view line) {
        if (!ok)
            return;
        chunk += line;
        chunk += '\n';
        if (chunk.size() >= kWriteChunkBytes || index + 1 == m_lines) {
            ok = write(chunk);
            chunk.clear();
        }
    });
    return ok;
}

std::size_t LogLines::storedBytes() const {
    std::size_t bytes = m_groups.size() * sizeof(Group);
    for (const Block& block : m_blocks)
        bytes += block.used;
    for (const std::string& prefix : m_prefixes)
        bytes += prefix.size();
    return bytes;
}

} // namespace ui
