#include "timeText.h"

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
    QString text(8, timeSeparator(locale));
    QChar* out = text.data();
    putTwoDigits(out, time.hour());
    putTwoDigits(out + 3, time.minute());
    putTwoDigits(out + 6, time.second());
    return text;
}

} // namespace ui
