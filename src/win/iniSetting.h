// The tool's one setting on Windows, DatabasePassword, in Nimbrel.ini beside the executable, in the same
// format as on Linux:
//
//   [General]
//   DatabasePassword=1234567890
//
// The value is a whole number 0..4294967295; its decimal text is the database password. Read with the
// system's own INI reader, so a file Windows tools write reads the same.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace win {

class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads DatabasePassword. Throws SettingError naming the file and the key, never the value, when the file is
// missing or unreadable, the key is missing, or the value is not such a number.
std::uint32_t readDatabasePassword(const std::wstring& iniPath);

// True when a user other than the file's owner, the system and the administrators may read the file: its
// access list lets someone else read it, or it has none (which lets everyone).
bool readableByOthers(const std::wstring& iniPath);

// The value's text as a password: digits only, 0 to 4294967295, blanks around it allowed; false otherwise.
bool parsePassword(std::wstring_view text, std::uint32_t& value);

} // namespace win
