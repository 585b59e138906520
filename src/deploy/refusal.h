// How nimbrel-deploy ends when it does not deploy: the exit status of each kind of refusal, and the one
// error type that carries a refusal from wherever it is found to main, which prints its one line.
#pragma once

#include <stdexcept>
#include <string>

namespace deploy {

// The exit statuses; --help and the man page list the same.
enum ExitCode : int {
    kDeployed = 0,
    kWriteFailed = 1,     // writing failed; what was there before is unchanged
    kUsage = 2,           // an unknown option, a missing or extra argument, an unusable --owner
    kFolderRefused = 3,   // no data folder, no Vardun.dll, not a Jet database, not writable
    kSettingsExist = 4,   // Tools/Nimbrel.ini exists and --force was not given
    kPasswordRefused = 5, // no password, not one the setting can hold, or it does not open the database
    kToolMissing = 6,     // the tool to install is not there
};

// A refusal: the exit status and the line that says why (without the program's name). The line never
// holds the password.
class Refusal : public std::runtime_error {
public:
    Refusal(ExitCode code, const std::string& line) : std::runtime_error(line), m_code(code) {}
    ExitCode code() const { return m_code; }

private:
    ExitCode m_code;
};

} // namespace deploy
