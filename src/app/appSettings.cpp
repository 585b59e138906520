/*
 * Finds and reads the tool's settings file. Its path is derived from the executable's path.
 * readDatabasePassword checks the file, then the INI syntax, then the key, then the value, and
 * throws settings::Error at the first failure. readableByOthers looks only at the file's
 * permission bits.
 */
#include "app/appSettings.h"

#include <QFileInfo>
#include <QSettings>
#include <sys/stat.h>

namespace settings {

QString settingsFilePath(const QString& executablePath) {
    const QFileInfo exe(executablePath);
    // Only the last suffix is dropped: "/opt/x/Nimbrel.bin" gives "/opt/x/Nimbrel.ini", and
    // "a.b.c" gives "a.b.ini".
    return exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".ini");
}

std::uint32_t readDatabasePassword(const QString& iniPath) {
    const QFileInfo file(iniPath);
    if (!file.isFile() || !file.isReadable())
        throw Error(QStringLiteral("The settings file %1 cannot be read; it must hold the setting %2")
                        .arg(iniPath, QLatin1String(kPasswordKey))
                        .toStdString());
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw Error(QStringLiteral("The settings file %1 is not a valid INI file").arg(iniPath).toStdString());
    const QVariant raw = ini.value(QLatin1String(kPasswordKey));
    if (!raw.isValid())
        throw Error(QStringLiteral("The setting %1 is missing from %2")
                        .arg(QLatin1String(kPasswordKey), iniPath)
                        .toStdString());
    // A list (a value with commas) converts to an empty string and is refused below like any other junk.
    const QString text = raw.toString().trimmed();
    // Only ASCII digits pass, so "+5", "-1" and "1 2" are refused before toULongLong sees them;
    // "007" gives 7.
    bool ok = !text.isEmpty();
    for (QChar c : text)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qulonglong value = ok ? text.toULongLong(&ok) : 0;
    // "4294967296" parses but is one past the 32-bit range, so it is refused here.
    if (!ok || value > 0xFFFFFFFFull)
        throw Error(QStringLiteral("The setting %1 in %2 is not a whole number from 0 to 4294967295")
                        .arg(QLatin1String(kPasswordKey), iniPath)
                        .toStdString());
    return std::uint32_t(value);
}

bool readableByOthers(const QString& iniPath) {
    struct stat st {};
    // A file that cannot be stat'ed is reported as not readable by others.
    if (::stat(QFile::encodeName(iniPath).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

} // namespace settings
