// The lines of the activity log, kept compactly so that two million of them fit in a few tens of megabytes:
// each line is a time of day, the time separator its locale had, and a message, stored as UTF-8 in one
// growing buffer with a 32-bit offset per line. A message's leading part up to its last '/' (a folder, as in
// "Copy small from: /srv/site/Foto/") is stored once when later lines start the same way, and referred to by
// number. Lines are only ever appended. Not thread-safe: one thread at a time.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringEncoder>
#include <QStringView>
#include <array>
#include <string_view>

class QIODevice;

namespace ui {

class LogLines {
public:
    LogLines() = default;
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Adds the line "hh:nn:ss - message" (secondOfDay 0 to 86399, each ':' being `separator`). Amortised
    // constant time: nothing already stored is touched.
    void append(int secondOfDay, QChar separator, QStringView message);
    // The same for a message in UTF-8, which then need not be converted twice.
    void appendUtf8(int secondOfDay, QChar separator, std::string_view message);
    void clear();

    qsizetype size() const { return m_offsets.size(); }
    bool isEmpty() const { return m_offsets.isEmpty(); }

    // The line at `index` (0 <= index < size()) as it is shown: "hh:nn:ss - message".
    QString line(qsizetype index) const;
    // Appends that line, UTF-8 encoded and without a line break, to `out`.
    void appendUtf8(qsizetype index, QByteArray& out) const;
    // Every line, joined by '\n' (none after the last).
    QString text() const;
    // Writes every line to `device` as UTF-8, each followed by '\n'. False when a write fails (the device's
    // errorString() says why).
    bool write(QIODevice& device) const;

    // The bytes the lines take, without the room kept for growing: for measuring.
    qsizetype storedBytes() const;

private:
    struct Group {
        qsizetype firstLine = 0;
        qsizetype base = 0; // where the group's offsets count from in m_bytes
    };
    struct Prefix {
        qsizetype pos = 0; // in m_bytes, inside the line that first had it
        qsizetype size = 0;
    };
    // A leading part seen recently, not yet (id < 0) or already in m_prefixes.
    struct Candidate {
        qsizetype pos = 0;
        qsizetype size = 0;
        qsizetype id = -1;
        quint64 lastUse = 0;
    };
    struct Record {
        int secondOfDay = 0;
        qsizetype separator = 0; // index in m_separators
        const char* prefix = nullptr;
        qsizetype prefixSize = 0;
        const char* tail = nullptr;
        qsizetype tailSize = 0;
    };

    char* reserveLine(qsizetype messageBytes);
    void finishLine(int secondOfDay, QChar separator, qsizetype textSize);
    qsizetype separatorIndex(QChar separator);
    qsizetype start(qsizetype index) const;
    Record record(qsizetype index) const;

    QByteArray m_bytes; // its first m_size bytes hold the lines; the rest is room to grow
    qsizetype m_size = 0;
    QList<quint32> m_offsets;
    QList<Group> m_groups;
    QList<QChar> m_separators;
    QList<QByteArray> m_separatorsUtf8;
    qsizetype m_lastSeparator = -1;
    QList<Prefix> m_prefixes;
    std::array<Candidate, 4> m_recent{};
    quint64 m_uses = 0;
    QStringEncoder m_encoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

} // namespace ui
