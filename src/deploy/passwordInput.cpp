#include "deploy/passwordInput.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace deploy {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler needs to put the terminal back; only set while echo is off.
int g_terminal = -1;
int g_promptFd = -1;
termios g_saved{};

extern "C" void restoreTerminalAndDie(int signalNumber) {
    // Only async-signal-safe calls here. The signal is blocked while the handler runs, so raise() ends the
    // process with the default action as soon as the handler returns.
    ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    (void)!::write(g_promptFd, "\n", 1);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a prompt that cannot be shown does not stop the password being read
        text.remove_prefix(std::size_t(n));
    }
}

// Echo off for its lifetime, with the signal handlers that undo it if the process is ended meanwhile.
class EchoOff {
public:
    EchoOff(int terminal, int promptFd) : m_terminal(terminal) {
        if (::tcgetattr(terminal, &m_saved) != 0) {
            m_reason = std::string("tcgetattr: ") + std::strerror(errno);
            return;
        }
        g_terminal = terminal;
        g_promptFd = promptFd;
        g_saved = m_saved;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        termios quiet = m_saved;
        quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
        if (::tcsetattr(terminal, TCSAFLUSH, &quiet) != 0) {
            m_reason = std::string("tcsetattr: ") + std::strerror(errno);
            restoreSignals();
            return;
        }
        m_active = true;
    }
    ~EchoOff() {
        if (!m_active)
            return;
        ::tcsetattr(m_terminal, TCSAFLUSH, &m_saved);
        restoreSignals();
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool active() const { return m_active; }
    const std::string& reason() const { return m_reason; }

private:
    void restoreSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }

    int m_terminal;
    termios m_saved{};
    struct sigaction m_previous[std::size(kSignals)]{};
    bool m_active = false;
    std::string m_reason;
};

PasswordInput readLine(int fd) {
    PasswordInput input;
    // Room for the longest line up front, so growing never leaves a copy of the password in freed memory.
    input.text.reserve(kMaxPasswordLine);
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            wipe(input.text);
            input.status = PasswordInput::Status::Failed;
            input.reason = std::string("read: ") + std::strerror(errno);
            return input;
        }
        if (n == 0 && !any) {
            input.status = PasswordInput::Status::Nothing;
            return input;
        }
        if (n == 0 || c == '\n')
            break;
        any = true;
        if (input.text.size() == kMaxPasswordLine) {
            wipe(input.text);
            input.status = PasswordInput::Status::TooLong;
            return input;
        }
        input.text.push_back(c);
    }
    if (!input.text.empty() && input.text.back() == '\r')
        input.text.pop_back();
    input.status = PasswordInput::Status::Read;
    return input;
}

} // namespace

PasswordInput readPassword(int fd, int promptFd, const std::string& prompt) {
    if (!::isatty(fd))
        return readLine(fd);
    EchoOff echoOff(fd, promptFd);
    if (!echoOff.active()) {
        PasswordInput failed;
        failed.reason = echoOff.reason();
        return failed; // never read a password that the terminal would show
    }
    writeAll(promptFd, prompt);
    PasswordInput input = readLine(fd);
    writeAll(promptFd, "\n");
    return input;
}

void wipe(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace deploy
