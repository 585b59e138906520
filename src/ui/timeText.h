// The time stamp of a log line: hours (24-hour clock), minutes and seconds, two digits each, joined by the
// locale's time separator; and a cheap clock for stamping lines.
#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace ui {

// The character the locale puts between hours and minutes (':' unless its time format says otherwise).
QChar timeSeparator(const QLocale& locale);

// "hh:nn:ss" for `time`, each ':' being the locale's separator.
QString timeText(const QTime& time, const QLocale& locale);

// The same for a time given as seconds since midnight (0 to 86399) and the separator itself.
QString timeText(int secondOfDay, QChar separator);
// Writes those eight characters to out[0..7].
void writeTimeText(QChar* out, int secondOfDay, QChar separator);

// The local time of day now, in whole seconds since midnight; what QTime::currentTime() gives, at a fraction
// of its cost. Any thread.
int currentSecondOfDay();

} // namespace ui
