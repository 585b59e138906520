/*
 * Starts smbd as a child process that serves one directory as a guest share on a loopback port,
 * and waits until it accepts connections. The constructor calls start() up to three times. Each
 * try gets a free port from the kernel, writes smb.conf and its subdirectories under the work
 * directory, and launches smbd with its output in files there. It then polls the port every 20 ms
 * until a connect succeeds, smbd ends, or kStartSeconds pass. On failure m_error says why.
 */
#include "sambaShare.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How long start() waits for smbd to listen before it stops smbd and fails.
constexpr double kStartSeconds = 30;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on just now; the kernel picks it. 0 when there is none.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 makes the kernel assign a port, and getsockname reads it back; the socket
    // is closed before returning, so smbd can take it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A successful connect shows something listens on the port; any failure, including no socket,
// counts as not listening.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

SambaShare::SambaShare(std::string workDir, std::string sharedDir)
    : m_work(std::move(workDir)), m_shared(std::move(sharedDir)) {
    // Another process may take the port between the look and smbd's bind: then once more with another.
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt)
        m_running = start();
}

SambaShare::~SambaShare() {
    m_smbd.stop(10);
}

bool SambaShare::start() {
    // A fresh port on each attempt, so a retry does not reuse a port another process took.
    m_port = freePort();
    if (m_port == 0) {
        m_error = "no free port on 127.0.0.1";
        return false;
    }
    const std::string conf = m_work + "/smb.conf";
    std::error_code ignored;
    // Failures here are ignored and set no m_error.
    for (const char* dir : {"lock", "state", "cache", "private", "pid", "log"})
        fs::create_directories(m_work + "/" + dir, ignored);
    {
        // trunc rewrites the file on each attempt, so smb ports matches the current m_port.
        std::ofstream out(conf, std::ios::trunc);
        out << "[global]\n"
               "  interfaces = 127.0.0.1\n"
               "  bind interfaces only = yes\n"
               "  smb ports = "
            << m_port
            << "\n"
               "  disable netbios = yes\n"
               "  server role = standalone server\n"
               "  map to guest = Bad User\n"
               "  load printers = no\n"
               "  printcap name = /dev/null\n"
               "  disable spoolss = yes\n"
               "  log level = 1\n";
        // lock, state, cache and pid share the "<name> directory" key form; private and log take
        // other keys, written below.
        for (const char* dir : {"lock", "state", "cache", "pid"})
            out << "  " << dir << " directory = " << m_work << "/" << dir << "\n";
        out << "  private dir = " << m_work << "/private\n"
            << "  ncalrpc dir = " << m_work << "/state/ncalrpc\n"
            << "  log file = " << m_work << "/log/%m\n"
            << "[" << kShareName << "]\n"
            << "  path = " << m_shared << "\n"
            << "  read only = no\n"
               "  guest ok = yes\n"
               "  guest only = yes\n"
               "  force user = root\n"
               // What Windows servers do, and Samba's default for clients that do not ask otherwise.
               "  case sensitive = no\n"
               "  preserve case = yes\n";
        // The stream's fail state sticks, so a failed open or any failed write above shows here.
        if (!out) {
            m_error = "cannot write " + conf;
            return false;
        }
    }
    const std::vector<std::string> command{"smbd", "--foreground", "--debug-stdout", "--configfile=" + conf};
    // m_how is the readable form for the report, without the work directory's path.
    m_how = "smbd --foreground --configfile=SMB.CONF (127.0.0.1:" + std::to_string(m_port) + ", share \"" +
            kShareName + "\", case sensitive = no, guests)";
    try {
        m_smbd.start(ChildProcess::diesWithParent(command), {}, m_work + "/smbd.out", m_work + "/smbd.err");
    } catch (const std::exception& error) {
        m_error = std::string(error.what()) + " (scripts/setup installs samba)";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartSeconds);
    while (!accepts(m_port)) {
        // When smbd has ended before listening, its exit and output tail become the error.
        if (m_smbd.poll()) {
            // 127: setpriv, in front of it, found no smbd.
            m_error = "smbd ended with " + m_smbd.describe() +
                      (m_smbd.exited() && m_smbd.exitCode() == 127 ? " (scripts/setup installs samba)" : "") +
                      ":\n" + m_smbd.outputTail();
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            m_error = "smbd did not listen on 127.0.0.1:" + std::to_string(m_port) + " within " +
                      std::to_string(int(kStartSeconds)) + " s:\n" + m_smbd.outputTail();
            // Stop the unresponsive smbd before the next attempt starts another.
            m_smbd.stop(5);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Drops an error left by an earlier failed attempt.
    m_error.clear();
    return true;
}
