#include "ui/timeText.h"

#include <QDateTime>
#include <limits>

namespace ui {
namespace {

bool isHourLetter(QChar c) { return c == QLatin1Char('h') || c == QLatin1Char('H'); }

QChar separatorFromFormat(const QString& format) {
    // The separator is whatever stands between the hour and minute fields of the locale's short time format
    // ("HH:mm", "H.mm", "HH'h'mm" ...); quoted literals count as the separator only when they are one character.
    qsizetype i = 0;
    while (i < format.size() && !isHourLetter(format[i]))
        ++i;
    if (i == format.size())
        return QLatin1Char(':');
    while (i < format.size() && isHourLetter(format[i]))
        ++i;
    if (i + 2 < format.size() && format[i] == QLatin1Char('\'') && format[i + 2] == QLatin1Char('\''))
        return format[i + 1];
    if (i < format.size() && format[i] != QLatin1Char('m') && !format[i].isLetterOrNumber() &&
        format[i] != QLatin1Char('\'') && !format[i].isSpace())
        return format[i];
    return QLatin1Char(':');
}

void putTwoDigits(QChar* out, int value) {
    out[0] = QLatin1Char(char('0' + value / 10));
    out[1] = QLatin1Char(char('0' + value % 10));
}

} // namespace

QChar timeSeparator(const QLocale& locale) {
    // Every log line asks; the locale almost never changes, so its answer is kept.
    static QLocale cachedLocale = QLocale::c();
    static QChar cachedSeparator = separatorFromFormat(cachedLocale.timeFormat(QLocale::ShortFormat));
    if (locale != cachedLocale) {
        cachedLocale = locale;
        cachedSeparator = separatorFromFormat(locale.timeFormat(QLocale::ShortFormat));
    }
    return cachedSeparator;
}

QString timeText(const QTime& time, const QLocale& locale) {
    return timeText(time.msecsSinceStartOfDay() / 1000, timeSeparator(locale));
}

QString timeText(int secondOfDay, QChar separator) {
    QString text(8, separator);
    writeTimeText(text.data(), secondOfDay, separator);
    return text;
}

void writeTimeText(QChar* out, int secondOfDay, QChar separator) {
    putTwoDigits(out, secondOfDay / 3600);
    out[2] = separator;
    putTwoDigits(out + 3, secondOfDay / 60 % 60);
    out[5] = separator;
    putTwoDigits(out + 6, secondOfDay % 60);
}

int currentSecondOfDay() {
    // Turning the clock into local time asks the C library for the time zone, which looks at /etc/localtime
    // every time (a file-system call, about 2 us: more than the rest of a log line). The answer can only
    // change when the second changes, since zones shift by whole seconds.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local int cachedSecondOfDay = 0;
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != cachedSecond) {
        cachedSecondOfDay = QDateTime::fromSecsSinceEpoch(second).time().msecsSinceStartOfDay() / 1000;
        cachedSecond = second;
    }
    return cachedSecondOfDay;
}

} // namespace ui
