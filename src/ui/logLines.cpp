#include "logLines.h"

#include "timeText.h"

#include <QIODevice>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace ui {
namespace {

// A line is two numbers then text, from its offset to the next line's:
//   varint  separator index * kSecondsPerDay + second of the day
//   varint  0, or 1 + the number of the stored leading part the message starts with
//   bytes   the rest of the message in UTF-8 (all of it when the first number is 0)
constexpr quint64 kSecondsPerDay = 86400;
constexpr qsizetype kMaxVarintBytes = 10;
// Shorter leading parts are not worth a number of their own.
constexpr qsizetype kMinPrefixBytes = 8;
// A new group starts every kGroupLines lines, or sooner when an offset would not fit in 32 bits.
constexpr qsizetype kGroupLines = 4096;
constexpr qsizetype kMaxOffset = std::numeric_limits<quint32>::max();
constexpr qsizetype kWriteChunkBytes = 1 << 20;
constexpr char kTimeDash[] = " - ";

char* putVarint(char* out, quint64 value) {
    while (value >= 0x80) {
        *out++ = char(value | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

// A short write is no error to Qt: the rest is written again, and a full disk then says so.
bool writeAll(QIODevice& device, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

quint64 getVarint(const char*& in) {
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*in++);
        value |= quint64(byte & 0x7f) << shift;
        if (byte < 0x80)
            return value;
    }
}

} // namespace

void LogLines::append(int secondOfDay, QChar separator, QStringView message) {
    char* const text = reserveLine(m_encoder.requiredSpace(message.size()));
    finishLine(secondOfDay, separator, m_encoder.appendToBuffer(text, message) - text);
}

void LogLines::appendUtf8(int secondOfDay, QChar separator, std::string_view message) {
    // Only text known to be UTF-8 is stored as it comes; anything else goes through the decoder, which puts a
    // replacement character where a byte is not UTF-8.
    const bool ascii = std::all_of(message.begin(), message.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        append(secondOfDay, separator, QString::fromUtf8(message.data(), qsizetype(message.size())));
        return;
    }
    char* const text = reserveLine(qsizetype(message.size()));
    std::memcpy(text, message.data(), message.size());
    finishLine(secondOfDay, separator, qsizetype(message.size()));
}

char* LogLines::reserveLine(qsizetype messageBytes) {
    const qsizetype lineStart = m_size;
    if (m_groups.isEmpty() || size() - m_groups.last().firstLine >= kGroupLines ||
        lineStart - m_groups.last().base > kMaxOffset)
        m_groups.append({size(), lineStart});
    m_offsets.append(quint32(lineStart - m_groups.last().base));
    // The message goes after room for the two numbers, then moves down to follow them: only then is it known
    // whether its leading part is stored already.
    const qsizetype needed = lineStart + 2 * kMaxVarintBytes + messageBytes;
    if (needed > m_bytes.size()) {
        // Grows by Qt's rule (about doubling), through realloc: large blocks are moved by the kernel, not
        // copied.
        m_bytes.resize(needed);
        m_bytes.resize(m_bytes.capacity());
    }
    return m_bytes.data() + lineStart + 2 * kMaxVarintBytes;
}

void LogLines::finishLine(int secondOfDay, QChar separator, qsizetype textSize) {
    const qsizetype lineStart = m_size;
    const quint64 timeCode =
        quint64(separatorIndex(separator)) * kSecondsPerDay + quint64(qBound(0, secondOfDay, 86399));
    char* const bytes = m_bytes.data();
    const char* const text = bytes + lineStart + 2 * kMaxVarintBytes;
    const std::size_t slash = std::string_view(text, std::size_t(textSize)).rfind('/');
    qsizetype prefixSize = slash == std::string_view::npos ? 0 : qsizetype(slash) + 1;
    if (prefixSize < kMinPrefixBytes)
        prefixSize = 0;
    Candidate* found = nullptr;
    Candidate* oldest = &m_recent[0];
    if (prefixSize > 0) {
        for (Candidate& candidate : m_recent) {
            if (candidate.size == prefixSize && std::memcmp(bytes + candidate.pos, text, prefixSize) == 0) {
                found = &candidate;
                break;
            }
            if (candidate.lastUse < oldest->lastUse)
                oldest = &candidate;
        }
    }
    if (found && found->id < 0) {
        found->id = m_prefixes.size();
        m_prefixes.append({found->pos, found->size});
    }

    char* out = putVarint(bytes + lineStart, timeCode);
    out = putVarint(out, found ? quint64(found->id) + 1 : 0);
    const qsizetype skip = found ? prefixSize : 0;
    std::memmove(out, text + skip, std::size_t(textSize - skip));
    if (found) {
        found->lastUse = ++m_uses;
    } else if (prefixSize > 0) {
        // Kept as a candidate: the next line that starts the same way makes it a stored leading part.
        *oldest = {out - bytes, prefixSize, -1, ++m_uses};
    }
    m_size = out - bytes + textSize - skip;
}

void LogLines::clear() {
    m_bytes = QByteArray();
    m_size = 0;
    m_offsets = QList<quint32>();
    m_groups = QList<Group>();
    m_separators.clear();
    m_separatorsUtf8.clear();
    m_lastSeparator = -1;
    m_prefixes = QList<Prefix>();
    m_recent = {};
    m_uses = 0;
}

qsizetype LogLines::separatorIndex(QChar separator) {
    // Locales hardly ever change while the program runs: it is nearly always the separator asked for last.
    if (m_lastSeparator >= 0 && m_separators[m_lastSeparator] == separator)
        return m_lastSeparator;
    m_lastSeparator = m_separators.indexOf(separator);
    if (m_lastSeparator < 0) {
        m_separators.append(separator);
        m_separatorsUtf8.append(QString(separator).toUtf8());
        m_lastSeparator = m_separators.size() - 1;
    }
    return m_lastSeparator;
}

qsizetype LogLines::start(qsizetype index) const {
    const auto after = std::upper_bound(m_groups.cbegin(), m_groups.cend(), index,
                                        [](qsizetype i, const Group& group) { return i < group.firstLine; });
    return (after - 1)->base + m_offsets[index];
}

LogLines::Record LogLines::record(qsizetype index) const {
    const qsizetype begin = start(index);
    const qsizetype end = index + 1 < size() ? start(index + 1) : m_size;
    const char* in = m_bytes.constData() + begin;
    const quint64 timeCode = getVarint(in);
    const quint64 prefix = getVarint(in);
    Record r;
    r.secondOfDay = int(timeCode % kSecondsPerDay);
    r.separator = qsizetype(timeCode / kSecondsPerDay);
    if (prefix > 0) {
        const Prefix& p = m_prefixes[qsizetype(prefix - 1)];
        r.prefix = m_bytes.constData() + p.pos;
        r.prefixSize = p.size;
    }
    r.tail = in;
    r.tailSize = m_bytes.constData() + end - in;
    return r;
}

QString LogLines::line(qsizetype index) const {
    const Record r = record(index);
    constexpr qsizetype kStampSize = 11; // "hh:nn:ss - "
    // UTF-8 never takes fewer bytes than UTF-16 takes code units.
    QString text(kStampSize + r.prefixSize + r.tailSize, Qt::Uninitialized);
    QChar* out = text.data();
    writeTimeText(out, r.secondOfDay, m_separators[r.separator]);
    out += 8;
    for (const char c : std::string_view(kTimeDash))
        *out++ = QLatin1Char(c);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    out = decoder.appendToBuffer(out, QByteArrayView(r.prefix, r.prefixSize));
    out = decoder.appendToBuffer(out, QByteArrayView(r.tail, r.tailSize));
    text.resize(out - text.constData());
    return text;
}

void LogLines::appendUtf8(qsizetype index, QByteArray& out) const {
    const Record r = record(index);
    const QByteArray& separator = m_separatorsUtf8[r.separator];
    const qsizetype at = out.size();
    out.resize(at + 6 + 2 * separator.size() + 3 + r.prefixSize + r.tailSize);
    char* p = out.data() + at;
    const auto put = [&p](const char* bytes, qsizetype size) {
        if (size > 0)
            std::memcpy(p, bytes, std::size_t(size));
        p += size;
    };
    const auto twoDigits = [&p](int value) {
        *p++ = char('0' + value / 10);
        *p++ = char('0' + value % 10);
    };
    twoDigits(r.secondOfDay / 3600);
    put(separator.constData(), separator.size());
    twoDigits(r.secondOfDay / 60 % 60);
    put(separator.constData(), separator.size());
    twoDigits(r.secondOfDay % 60);
    put(kTimeDash, 3);
    put(r.prefix, r.prefixSize);
    put(r.tail, r.tailSize);
}

QString LogLines::text() const {
    QByteArray utf8;
    for (qsizetype i = 0; i < size(); ++i) {
        if (i > 0)
            utf8.append('\n');
        appendUtf8(i, utf8);
    }
    return QString::fromUtf8(utf8);
}

bool LogLines::write(QIODevice& device) const {
    QByteArray chunk;
    chunk.reserve(kWriteChunkBytes + 4096);
    for (qsizetype i = 0; i < size(); ++i) {
        appendUtf8(i, chunk);
        chunk.append('\n');
        if (chunk.size() >= kWriteChunkBytes || i + 1 == size()) {
            if (!writeAll(device, chunk))
                return false;
            chunk.resize(0);
        }
    }
    return true;
}

qsizetype LogLines::storedBytes() const {
    return m_size + m_offsets.size() * qsizetype(sizeof(quint32)) +
           m_groups.size() * qsizetype(sizeof(Group)) + m_prefixes.size() * qsizetype(sizeof(Prefix));
}

} // namespace ui
