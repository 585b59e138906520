// The tool's one setting, DatabasePassword, read from an INI file beside the executable and named after it
// (Nimbrel.ini). The value is a whole number 0..4294967295; its decimal text is the database password.
#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

namespace settings {

inline constexpr const char* kPasswordKey = "DatabasePassword";

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<dir of exe>/<exe name without extension>.ini".
QString settingsFilePath(const QString& executablePath);

// Reads DatabasePassword. Throws settings::Error naming the file and the key, never the value, when the
// file is missing or unreadable, the key is missing, or the value is not such a number.
std::uint32_t readDatabasePassword(const QString& iniPath);

// True when users other than the owner may read the file (group or other read bit).
bool readableByOthers(const QString& iniPath);

} // namespace settings
