// smbd serving one directory as the share "site" to 127.0.0.1 only, on a port of its own, to guests, with
// names matched without regard to letter case as a Windows server does; from a private configuration in a
// work directory, for as long as the object lives. Needs root. When smbd cannot start, error() says why.
// One thread.
#pragma once

#include "support/childProcess.h"

#include <string>

class SambaShare {
public:
    static constexpr const char* kShareName = "site";

    SambaShare(std::string workDir, std::string sharedDir);
    // Stops smbd; the processes it forked for its clients end with it.
    ~SambaShare();
    SambaShare(const SambaShare&) = delete;
    SambaShare& operator=(const SambaShare&) = delete;

    bool running() const { return m_running; }
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    // The command that serves the share, for the report.
    const std::string& how() const { return m_how; }

private:
    bool start();

    std::string m_work;
    std::string m_shared;
    ChildProcess m_smbd;
    bool m_running = false;
    int m_port = 0;
    std::string m_error;
    std::string m_how;
};
