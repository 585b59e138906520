/*
 * Builds a test file system in a work directory and mounts it on the mnt subdirectory. Depending
 * on the kind, it uses a kernel mount of an image on a loop device, a tmpfs, a FUSE driver run as
 * a child process, or a local Samba share reached through smbnetfs. The constructor chains its
 * steps with &&, so the first failing step stops the rest. fail() keeps that step's reason in
 * m_error, and unmount() then undoes whatever did come up. Each step that succeeds appends its
 * command to m_how, with real paths shown as IMAGE and DIR. Mount state is read back from
 * /proc/self/mounts, which both the wait for a driver and the unmount retries poll.
 */
#include "siteMount.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Longest wait, in seconds, for a driver's mount point or the Samba share's directory to appear.
constexpr double kMountSeconds = 30;
// Seconds unmount() gives a foreground driver to exit on its own before stopping it.
constexpr double kDriverEndSeconds = 15;

// Which package brings a program, for the reason a row skips.
const std::map<std::string, std::string> kPackages{
    {"mkfs.ext4", "e2fsprogs"},  {"mkfs.exfat", "exfatprogs"}, {"mount.exfat-fuse", "exfat-fuse"},
    {"mkntfs", "ntfs-3g"},       {"ntfs-3g", "ntfs-3g"},       {"lowntfs-3g", "ntfs-3g"},
    {"mkfs.vfat", "dosfstools"}, {"fusefat", "fusefat"},       {"smbnetfs", "smbnetfs"},
    {"mcopy", "mtools"},
};

// A program not listed in kPackages gets an empty hint, so the message reads the same without one.
std::string installHint(const std::string& program) {
    const auto package = kPackages.find(program);
    return package != kPackages.end() ? " (scripts/setup installs " + package->second + ")" : "";
}

// Appends strerror's text for err, e.g. what "open(/dev/fuse)" with ENOENT gives "open(/dev/fuse):
// No such file or directory".
std::string because(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// Polls done() every 10 ms until it holds, givenUp() returns true or the deadline passes. On
// giving up it asks done() once more, so a condition reached during the last sleep still counts as
// success.
bool waitUntil(double seconds, const std::function<bool()>& done, const std::function<bool()>& givenUp) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (givenUp() || Clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in paths as octal escapes.
std::string unescapeMountPath(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash starts a three-digit octal escape: "\040" becomes one blank, and the three
        // digits are skipped.
        if (field[i] == '\\' && i + 3 < field.size()) {
            path += char(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// Exact match only: mountsUnder also returns mounts below dir, and a mount inside the mount point
// must not count as dir itself.
bool isMountPoint(const std::string& dir) {
    for (const std::string& line : SiteMount::mountsUnder(dir)) {
        std::istringstream fields(line);
        std::string source, point;
        fields >> source >> point;
        if (unescapeMountPath(point) == dir)
            return true;
    }
    return false;
}

// Joins with single blanks, e.g. {"mkfs.vfat", "-F", "32"} gives "mkfs.vfat -F 32". The result is
// used both for the report and to compare commands already in m_how.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace

// m_root starts as the mount point, and only mountSamba moves it below. A failed step leaves the
// object unmounted with error() set; it does not throw.
SiteMount::SiteMount(Kind kind, std::string workDir, int megabytes, const std::string& written)
    : m_kind(kind), m_work(std::move(workDir)), m_image(m_work + "/volume.img"), m_dir(m_work + "/mnt"),
      m_root(m_dir) {
    std::error_code error;
    // The error_code form keeps a failing mkdir from throwing, so its message becomes the reason
    // error() reports.
    fs::create_directories(m_dir, error);
    if (error) {
        fail("mkdir " + m_dir + ": " + error.message());
        return;
    }
    switch (m_kind) {
    case Kind::Ext4:
        // The loop device is attached first because the kernel mount needs a block device as its
        // source.
        m_mounted = makeImage({"mkfs.ext4", "-q", "-F", m_image}, megabytes) && attachLoop() &&
                    mountKernel(m_loop, "ext4");
        break;
    case Kind::Tmpfs:
        m_tmpfs =
            std::make_unique<ScratchMount>(ScratchMount::Kind::Tmpfs, m_dir, std::to_string(megabytes) + "m");
        // fail() returns false, so this records the tmpfs's reason and leaves m_mounted false.
        m_mounted = m_tmpfs->mounted() || fail(m_tmpfs->error());
        if (m_mounted)
            m_how.push_back("mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs DIR");
        break;
    case Kind::ExFat:
        // As root the driver insists on a block device, so the image goes on a loop device first. Only with
        // -d (FUSE's debug output, which goes to a file) does it stay in the foreground, a child of ours.
        m_mounted = makeImage({"mkfs.exfat", m_image}, megabytes) && attachLoop() &&
                    startDriver({"mount.exfat-fuse", "-d", m_loop, m_dir}, {});
        break;
    case Kind::Ntfs:
    case Kind::NtfsIgnoringCase:
        m_mounted = makeImage({"mkntfs", "-F", "-f", "-q", m_image}, megabytes) &&
                    startDriver(ntfsDriver(m_kind == Kind::Ntfs ? View::Stored : View::Tool), {});
        break;
    case Kind::Fat32:
        // "rw+" is how fusefat is asked to write at all; without it the volume is read-only.
        m_mounted = makeImage({"mkfs.vfat", "-F", "32", m_image}, megabytes) &&
                    (written.empty() || writeAsWindows(written)) &&
                    startDriver({"fusefat", "-f", "-o", "rw+", m_image, m_dir}, {});
        break;
    case Kind::Samba:
        m_mounted = mountSamba();
        break;
    }
    // Tears down any part that did come up, such as an attached loop device or a driver whose
    // mount never appeared.
    if (!m_mounted)
        unmount();
}

// unmount() clears its flags as it goes, so after an earlier call it does nothing more here.
SiteMount::~SiteMount() {
    unmount();
}

// The steps appear in the order they ran, separated by "; ".
std::string SiteMount::how() const {
    std::string text;
    for (const std::string& step : m_how)
        text += (text.empty() ? "" : "; ") + step;
    return text;
}

// Keeps only the first reason, since later steps and the unmount after a failure report
// consequences of it. Returns false so callers can write `return fail(...)`.
bool SiteMount::fail(const std::string& reason) {
    if (m_error.empty())
        m_error = reason;
    return false;
}

bool SiteMount::makeImage(const std::vector<std::string>& mkfs, int megabytes) {
    {
        // Truncating means a rerun in the same work directory starts from an empty image.
        std::ofstream image(m_image, std::ios::binary | std::ios::trunc);
        if (!image)
            return fail("cannot create " + m_image);
    }
    std::error_code error;
    // Megabytes shifted left by 20 gives bytes, e.g. 64 becomes 67108864. The uintmax_t cast keeps
    // the shift out of int.
    fs::resize_file(m_image, std::uintmax_t(megabytes) << 20, error);
    if (error)
        return fail("cannot size " + m_image + ": " + error.message());
    ChildProcess tool;
    try {
        // start() throws when the program cannot be run, which is where the install hint is added.
        tool.start(mkfs, {}, m_work + "/mkfs.out", m_work + "/mkfs.err");
    } catch (const std::exception& started) {
        return fail(std::string(started.what()) + installHint(mkfs[0]));
    }
    tool.wait(120);
    // Anything but a normal exit with code 0 fails, and the message carries the tail of the tool's
    // output.
    if (!(tool.exited() && tool.exitCode() == 0))
        return fail(mkfs[0] + " ended with " + tool.describe() + ":\n" + tool.outputTail());
    std::vector<std::string> shown = mkfs;
    // Each mkfs command passed here ends with the image path, so its last word is the one shown as
    // IMAGE.
    shown.back() = "IMAGE";
    m_how.push_back("truncate -s " + std::to_string(megabytes) + "M IMAGE; " + joined(shown));
    return true;
}

bool SiteMount::writeAsWindows(const std::string& folder) {
    // mtools writes long names in UTF-16 as Windows does; fusefat cannot create a name beyond ASCII itself.
    ChildProcess tool;
    const std::vector<std::string> command{"mcopy", "-s", "-i", m_image, folder, "::site"};
    try {
        // LC_ALL=C.UTF-8 makes mcopy take the folder's names as UTF-8 when it converts them.
        tool.start(command, {{"LC_ALL", "C.UTF-8"}}, m_work + "/mcopy.out", m_work + "/mcopy.err");
    } catch (const std::exception& started) {
        return fail(std::string(started.what()) + installHint(command[0]));
    }
    tool.wait(120);
    if (!(tool.exited() && tool.exitCode() == 0))
        return fail("mcopy ended with " + tool.describe() + ":\n" + tool.outputTail());
    m_how.push_back("LC_ALL=C.UTF-8 mcopy -s -i IMAGE FOLDER ::site");
    return true;
}

bool SiteMount::attachLoop() {
    // All three descriptors use O_CLOEXEC, so the drivers started later inherit none of them.
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return fail(because("open(/dev/loop-control)", errno));
    const int backing = ::open(m_image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        ::close(control);
        return fail(because("open(" + m_image + ")", errno));
    }
    std::string reason;
    // Another process may take the free device first; then the next one.
    for (int attempt = 0; attempt < 20 && m_loopFd < 0; ++attempt) {
        // Each attempt asks anew, so after EBUSY the kernel can hand out another number. Twenty
        // attempts bound the race.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            reason = because("ioctl(LOOP_CTL_GET_FREE)", errno);
            break;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        const int device = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (device < 0) {
            reason = because("open(" + path + ")", errno);
            break;
        }
        loop_config config{};
        // LOOP_CONFIGURE binds the backing file to the device in one call, and the device keeps
        // its own reference. That is why `backing` is closed below in every case.
        config.fd = std::uint32_t(backing);
        // Detached by the kernel once nobody uses it any more, even when this process dies.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(device, LOOP_CONFIGURE, &config) == 0) {
            m_loopFd = device;
            m_loop = path;
            break;
        }
        reason = because("ioctl(" + path + ", LOOP_CONFIGURE)", errno);
        // errno is read before close() can change it. Only EBUSY leads to another attempt; any
        // other error is final.
        const bool taken = errno == EBUSY;
        ::close(device);
        if (!taken)
            break;
    }
    ::close(backing);
    ::close(control);
    if (m_loopFd < 0)
        return fail(reason);
    // On success m_loop names the device that mountKernel or the exFAT driver is given.
    m_how.push_back("loop device with autoclear (" + m_loop + ")");
    return true;
}

// Resets to -1, so the later calls from mountKernel, startDriver and unmount close nothing twice.
void SiteMount::releaseLoop() {
    if (m_loopFd >= 0)
        ::close(m_loopFd);
    m_loopFd = -1;
}

bool SiteMount::mountKernel(const std::string& source, const char* type) {
    // MS_NOSUID and MS_NODEV keep set-user-ID bits and device files on the test image from taking
    // effect.
    if (::mount(source.c_str(), m_dir.c_str(), type, MS_NOSUID | MS_NODEV, nullptr) != 0)
        return fail(because(std::string("mount -t ") + type + " " + source + " " + m_dir, errno));
    m_kernelMount = true;
    // The mount now holds the device, so our descriptor can go, and autoclear detaches the device
    // after the unmount.
    releaseLoop();
    m_how.push_back(std::string("mount -t ") + type + " " + source + " DIR");
    return true;
}

bool SiteMount::startDriver(const std::vector<std::string>& command,
                            const ChildProcess::Environment& environment) {
    // Checked first, so a machine without FUSE access skips with a plain reason rather than a
    // driver's error.
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return fail(because("/dev/fuse", errno));
    // A counter numbers the logs, e.g. driver-1.out and then driver-2.out after a remount in the
    // other view, so each start keeps its own output.
    const std::string log = m_work + "/driver-" + std::to_string(++m_driverStarts);
    try {
        m_driver.start(ChildProcess::diesWithParent(command), environment, log + ".out", log + ".err");
    } catch (const std::exception& started) {
        return fail(std::string(started.what()) + installHint(command[0]));
    }
    m_driverRunning = true;
    // Succeeds once the mount point shows in /proc/self/mounts. m_driver.poll() returning true,
    // which unmount() also treats as the driver having ended, cuts the wait short.
    const bool up = waitUntil(
        kMountSeconds, [this] { return isMountPoint(m_dir); }, [this] { return m_driver.poll(); });
    if (!up) {
        // 127: setpriv, in front of it, did not find the driver.
        const std::string ended = !m_driver.poll()
                                      ? "did not mount within " + std::to_string(int(kMountSeconds)) + " s"
                                  : m_driver.exited() && m_driver.exitCode() == 127
                                      ? "ended with " + m_driver.describe() + installHint(command[0])
                                      : "ended with " + m_driver.describe();
        return fail(command[0] + " " + ended + ":\n" + m_driver.outputTail());
    }
    // For exFAT the driver now has the loop device open, so our descriptor is no longer needed.
    releaseLoop();
    std::vector<std::string> shown = command;
    for (std::string& word : shown)
        word = word == m_dir ? "DIR" : word == m_image ? "IMAGE" : word;
    // A view taken again is described once.
    if (std::find(m_how.begin(), m_how.end(), joined(shown)) == m_how.end())
        m_how.push_back(joined(shown));
    return true;
}

bool SiteMount::mountSamba() {
    // The shared directory lies on the work directory's own file system, so megabytes plays no
    // part for Samba.
    const std::string shared = m_work + "/share";
    const std::string home = m_work + "/smbnetfs-home";
    std::error_code error;
    fs::create_directories(shared, error);
    fs::create_directories(home + "/.smb", error);
    if (error)
        return fail("mkdir " + home + "/.smb: " + error.message());
    // The server gets its own directory under the work directory and serves `shared`.
    m_samba = std::make_unique<SambaShare>(m_work + "/samba", shared);
    if (!m_samba->running())
        return fail(m_samba->error());
    m_how.push_back(m_samba->how());
    {
        // libsmbclient reads HOME/.smb/smb.conf, smbnetfs HOME/.smb/smbnetfs.conf, which it ignores unless
        // only its owner may read it.
        std::ofstream client(home + "/.smb/smb.conf", std::ios::trunc);
        // The client settings make libsmbclient use SMB2 or later and leave NetBIOS out.
        client << "[global]\n  client min protocol = SMB2\n  disable netbios = yes\n";
        std::ofstream own(home + "/.smb/smbnetfs.conf", std::ios::trunc);
        // Guest login with an empty password.
        own << "auth \"guest\" \"\"\n";
    }
    // Both streams were closed when the block ended, so the files are complete before the mode
    // becomes owner read and write only.
    fs::permissions(home + "/.smb/smbnetfs.conf", fs::perms::owner_read | fs::perms::owner_write, error);
    // Without a locale (an empty environment) smbnetfs would take ASCII for the local character set, and
    // every name beyond it ends its worker and the share answers EIO for seconds.
    if (!startDriver({"smbnetfs", "-f", "-o",
                      "smb_query_browsers=false,use_libsecret=false,local_charset=UTF-8", m_dir},
                     {{"HOME", home}, {"LC_ALL", "C.UTF-8"}}))
        return false;
    // smbnetfs shows hosts as directories; libsmbclient takes the port from the name. The share is
    // there once smbd answered.
    m_root = m_dir + "/127.0.0.1:" + std::to_string(m_samba->port()) + "/" + SambaShare::kShareName;
    // The mount point existing is not enough: the host and share directories appear only after
    // smbd answers, so this waits a second time.
    const bool reached = waitUntil(
        kMountSeconds, [this] { return fs::is_directory(m_root); }, [this] { return m_driver.poll(); });
    if (!reached)
        return fail("the share does not show at " + m_root + ":\n" + m_driver.outputTail());
    // Appends to the smbnetfs command that startDriver just recorded as the last entry of m_how.
    m_how.back() += " (HOME with .smb/smbnetfs.conf: auth guest); data in DIR/127.0.0.1:" +
                    std::to_string(m_samba->port()) + "/" + SambaShare::kShareName;
    // The rows make names beyond ASCII: a share that cannot pass one would fail them for another reason.
    const std::string accented = m_root + "/\u0159eka.mount-check";
    {
        std::ofstream made(accented, std::ios::trunc);
        made << "x";
    }
    // With an error_code the stat reports its own failure; without one, the file is simply not
    // there.
    if (!fs::is_regular_file(accented, error))
        return fail("the share cannot hold a name beyond ASCII (" + accented + ": " +
                    (error ? error.message() : std::string("not there after it was written")) + "):\n" +
                    m_driver.outputTail());
    // Removed so the check file never shows among the rows' data.
    fs::remove(accented, error);
    return true;
}

std::vector<std::string> SiteMount::ntfsDriver(View view) const {
    // no_detach keeps the driver in the foreground, a child of ours.
    if (view == View::Stored)
        return {"ntfs-3g", "-o", "no_detach", m_image, m_dir};
    // Only lowntfs-3g is given ignore_case.
    return {"lowntfs-3g", "-o", "no_detach,ignore_case", m_image, m_dir};
}

bool SiteMount::show(View view) {
    // Other kinds, and a request for the view already shown, return true without remounting.
    if (m_kind != Kind::NtfsIgnoringCase || view == m_view)
        return true;
    unmount();
    // Cleared because fail() keeps only the first reason, and a stale one would hide the
    // remount's.
    m_error.clear();
    m_view = view;
    m_mounted = startDriver(ntfsDriver(view), {});
    return m_mounted;
}

void SiteMount::unmount() {
    m_mounted = false;
    if (m_kernelMount || m_driverRunning) {
        // A plain unmount lets the driver write out what it holds; busy only while a file is still open.
        bool unmounted = false;
        // Up to 100 tries 20 ms apart, about two seconds, while EBUSY says something is still
        // open. Any other error stops the retries.
        for (int attempt = 0; attempt < 100 && isMountPoint(m_dir); ++attempt) {
            if (::umount2(m_dir.c_str(), 0) == 0) {
                unmounted = true;
                break;
            }
            if (errno != EBUSY)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still mounted after the retries: a lazy detach removes the mount from the namespace now
        // and finishes once the last user lets go.
        if (!unmounted && isMountPoint(m_dir))
            ::umount2(m_dir.c_str(), MNT_DETACH);
        m_kernelMount = false;
    }
    if (m_driverRunning) {
        // A FUSE driver in the foreground ends when its file system is unmounted.
        if (!waitUntil(
                kDriverEndSeconds, [this] { return m_driver.poll(); }, [] { return false; }))
            m_driver.stop(5);
        m_driverRunning = false;
    }
    // Each reset is a no-op for a part never made, which lets the constructor call this after any
    // failed step and the destructor call it again.
    releaseLoop();
    m_tmpfs.reset();
    m_samba.reset();
}

// Takes the path itself and anything below it: for /w/mnt it takes /w/mnt and /w/mnt/x but not
// /w/mnt2.
std::vector<std::string> SiteMount::mountsUnder(const std::string& directory) {
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source, point;
        fields >> source >> point;
        // Compared after unescaping, because a blank in a mount path is written as an escape.
        const std::string path = unescapeMountPath(point);
        if (path == directory || path.rfind(directory + "/", 0) == 0)
            found.push_back(line);
    }
    return found;
}
