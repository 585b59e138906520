// The time stamp of a log line: hours (24-hour clock), minutes and seconds, two digits each, joined by the
// locale's time separator.
#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace ui {

// The character the locale puts between hours and minutes (':' unless its time format says otherwise).
QChar timeSeparator(const QLocale& locale);

// "hh:nn:ss" for `time`, each ':' being the locale's separator.
QString timeText(const QTime& time, const QLocale& locale);

} // namespace ui
