/*
 * Spawns a program with posix_spawnp, its standard input taken from /dev/null and its output and
 * error truncated into two files, then tracks it by pid until waitpid reaps it. start() resets the
 * outcome fields. poll(), stop() and wait() each end in finish(), which clears the pid and records
 * an exit code or a signal. The destructor kills and reaps a child still running. lastLines and
 * outputTail read the output files back for messages.
 */
#include "support/childProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        kill();
        wait();
    }
}

void ChildProcess::start(const std::string& program, const Environment& environment,
                         const std::string& stdoutPath, const std::string& stderrPath) {
    start(std::vector<std::string>{program}, environment, stdoutPath, stderrPath);
}

void ChildProcess::start(const std::vector<std::string>& command, const Environment& environment,
                         const std::string& stdoutPath, const std::string& stderrPath) {
    if (command.empty())
        throw std::runtime_error("posix_spawn: no program given");
    m_stdoutPath = stdoutPath;
    m_stderrPath = stderrPath;
    // A map: names from `environment` replace inherited ones, entries without '=' are dropped, and
    // the child gets the variables sorted by name.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr)
            merged[std::string(*entry, std::size_t(equals - *entry))] = equals + 1;
    }
    for (const auto& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : merged)
        texts.push_back(name + "=" + value);
    // envp and argv point into texts and arguments, which must stay alive until posix_spawnp
    // returns; all four live until start() ends.
    std::vector<char*> envp;
    for (std::string& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Created with mode 0600 and emptied on each start, so a reused object never shows an earlier
    // run's output.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Taken before the spawn, so wait()'s timeout counts from here.
    m_started = Clock::now();
    const int err = posix_spawnp(&m_pid, command[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        // Reset so that the destructor, kill() and wait() do nothing for a child that was never
        // made.
        m_pid = -1;
        throw std::runtime_error("posix_spawn(" + command[0] + "): " + std::strerror(err));
    }
    // Cleared only after a successful spawn, so a reused object keeps no earlier outcome.
    m_exited = false;
    m_exitCode = -1;
    m_signal = 0;
    m_timedOut = false;
}

void ChildProcess::kill() {
    // A child that has already ended stays a zombie until wait(), so the pid cannot have been reused.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

bool ChildProcess::poll() {
    if (m_pid <= 0)
        return m_exited || m_signal != 0;
    int status = 0;
    pid_t ended = 0;
    // Retries only on EINTR; 0 means still running, and any other failure also returns false.
    while ((ended = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (ended != m_pid)
        return false;
    finish(status);
    return true;
}

void ChildProcess::stop(double graceSeconds) {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // Converts fractional seconds to the clock's ticks: 0.5 becomes 500 ms after now.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(graceSeconds));
    while (!poll()) {
        if (Clock::now() > deadline) {
            kill();
            wait();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::wait(double timeoutSeconds) {
    if (m_pid <= 0)
        return;
    int status = 0;
    if (timeoutSeconds > 0) {
        // Measured from m_started, not from this call: wait(120) called 30 s after start allows 90
        // s more.
        const auto deadline = m_started + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(timeoutSeconds));
        pid_t ended = 0;
        while ((ended = ::waitpid(m_pid, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
            if (Clock::now() > deadline) {
                m_timedOut = true;
                kill();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // After a timeout the child was killed but not yet reaped; the blocking waitpid below
        // reaps it, so signal() reports SIGKILL.
        if (!m_timedOut) {
            finish(status);
            return;
        }
    }
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    finish(status);
}

// Clearing the pid turns later kill(), poll(), stop() and wait() calls into no-ops.
void ChildProcess::finish(int status) {
    m_ended = Clock::now();
    m_pid = -1;
    if (WIFEXITED(status)) {
        m_exited = true;
        m_exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_signal = WTERMSIG(status);
    }
}

std::string ChildProcess::describe() const {
    if (m_exited)
        return "exit code " + std::to_string(m_exitCode);
    if (m_signal != 0)
        return "killed by signal " + std::to_string(m_signal);
    return "not run";
}

// Each rfind steps back to the newline before one more line: for "a\nb\nc" and 2 lines, pos goes
// 5, 3, 1 and the result is "b\nc". Fewer lines give npos, and the whole text comes back.
std::string lastLines(const std::string& text, std::size_t lines) {
    std::size_t pos = text.size();
    while (lines-- > 0 && pos > 0)
        pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos || pos == 0 ? text : text.substr(pos + 1);
}

std::string ChildProcess::outputTail(int lines) const {
    std::string tail;
    // Standard error comes first, then standard output.
    for (const std::string& path : {m_stderrPath, m_stdoutPath}) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tail += lastLines(text, std::size_t(lines));
    }
    return tail;
}

std::vector<std::string> ChildProcess::diesWithParent(std::vector<std::string> command) {
    // The parent death signal survives exec, so the program itself gets it when this process ends.
    static const bool haveSetpriv = ::access("/usr/bin/setpriv", X_OK) == 0;
    if (haveSetpriv)
        command.insert(command.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    return command;
}
