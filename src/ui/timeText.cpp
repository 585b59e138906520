#include "timeText.h"

#include <QRegularExpression>

namespace ui {

QChar timeSeparator(const QLocale& locale) {
    // The separator is whatever stands between the hour and minute fields of the locale's short time format
    // ("HH:mm", "H.mm", "HH'h'mm" ...); quoted literals count as the separator only when they are one character.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hour < 0)
        return QLatin1Char(':');
    qsizetype i = hour;
    while (i < format.size() && (format[i] == QLatin1Char('h') || format[i] == QLatin1Char('H')))
        ++i;
    if (i < format.size() && format[i] == QLatin1Char('\'') && i + 2 < format.size() &&
        format[i + 2] == QLatin1Char('\''))
        return format[i + 1];
    if (i < format.size() && format[i] != QLatin1Char('m') && !format[i].isLetterOrNumber() &&
        format[i] != QLatin1Char('\'') && !format[i].isSpace())
        return format[i];
    return QLatin1Char(':');
}

QString timeText(const QTime& time, const QLocale& locale) {
    const QChar sep = timeSeparator(locale);
    return QStringLiteral("%1%2%3%4%5")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

} // namespace ui
