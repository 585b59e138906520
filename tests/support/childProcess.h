// Starts a program as a child process with its output going to files, and ends it with SIGKILL or waits for
// it. For the tests that drive nimbrelAutorun from outside; one thread. Not copyable: it owns the child.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The last `lines` lines of a text (all of it when it has fewer), for messages that show a program's output.
std::string lastLines(const std::string& text, std::size_t lines);

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    ChildProcess() = default;
    // Kills and reaps a child still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Runs `program` with no arguments in the current directory, with this process's environment plus
    // `environment` (name, value; a later pair replaces an earlier one). Standard output and error go to the
    // two files. Throws std::runtime_error naming the program when it cannot be started.
    void start(const std::string& program, const Environment& environment, const std::string& stdoutPath,
               const std::string& stderrPath);
    // The same with arguments: command[0] is the program (looked up on PATH when it holds no slash), the rest
    // its arguments.
    void start(const std::vector<std::string>& command, const Environment& environment,
               const std::string& stdoutPath, const std::string& stderrPath);

    void kill();
    // True once the child has ended (it is then reaped, and exited() or signal() say how); false while it
    // runs or when none was started.
    bool poll();
    // Asks the child to end with SIGTERM, and kills it when it is still running `graceSeconds` later.
    void stop(double graceSeconds);
    // Waits for the child to end and records how it did. A child still running after `timeoutSeconds`
    // (when above 0) is killed, and timedOut() tells.
    void wait(double timeoutSeconds = 0);

    pid_t pid() const { return m_pid; } // -1 when none was started
    bool exited() const { return m_exited; } // ended by itself: exitCode() is valid
    int exitCode() const { return m_exitCode; }
    bool killed() const { return m_signal == SIGKILL; }
    int signal() const { return m_signal; } // the signal that ended it, 0 when none
    bool timedOut() const { return m_timedOut; }
    std::chrono::duration<double> runTime() const { return m_ended - m_started; }
    // "exit code 1", "killed by signal 9", for messages.
    std::string describe() const;
    // The last `lines` lines of the child's standard error, then of its standard output: why it ended.
    std::string outputTail(int lines = 8) const;

    // `command` with what makes it die with this process put in front (setpriv --pdeathsig, where it is
    // installed), for a server or driver that a crashed test must not leave running.
    static std::vector<std::string> diesWithParent(std::vector<std::string> command);

private:
    void finish(int status);

    pid_t m_pid = -1;
    std::string m_stdoutPath;
    std::string m_stderrPath;
    bool m_exited = false;
    int m_exitCode = -1;
    int m_signal = 0;
    bool m_timedOut = false;
    Clock::time_point m_started;
    Clock::time_point m_ended;
};
