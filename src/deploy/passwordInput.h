// Reading the database password from standard input. From a terminal it is typed after a prompt with echo
// off; from anything else (a pipe, a file) it is the first line. The text is never echoed or printed.
// Single-threaded: the terminal handling is process-wide.
#pragma once

#include <cstddef>
#include <string>

namespace deploy {

// A longer line is not a password the setting could hold; reading stops there.
inline constexpr std::size_t kMaxPasswordLine = 256;

struct PasswordInput {
    enum class Status {
        Read,    // text holds the line without its line end (possibly empty)
        Nothing, // the input ended before its first character
        TooLong, // the line is longer than kMaxPasswordLine
        Failed,  // reason says why
    };
    Status status = Status::Failed;
    std::string text;
    std::string reason; // "call: system reason"
};

// Reads one line from fd, one byte at a time so that nothing after it is consumed. When fd is a terminal,
// echo is turned off, `prompt` is written to promptFd, and after the line a line end is written there and
// the terminal's settings are put back, also when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process while
// the password is being typed.
PasswordInput readPassword(int fd, int promptFd, const std::string& prompt);

// Overwrites the text's bytes before it is cleared, so the password does not linger in freed memory.
void wipe(std::string& secret);

} // namespace deploy
