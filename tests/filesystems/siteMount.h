// A file system of one of the kinds data folders come on from Windows servers, made in a work directory and
// mounted there for as long as the object lives: ext4 on a loop device, tmpfs, exFAT, NTFS and FAT32 images
// through their FUSE drivers, and a Samba share served on 127.0.0.1 and mounted with smbnetfs. Needs root,
// and ScratchMount::isolate() called once before, so the mounts stay in this process's mount namespace.
// When a mount cannot be made here, error() says why so the test can skip. Drivers and servers run as child
// processes that die with this one; the destructor unmounts and ends them. One thread.
#pragma once

#include "sambaShare.h"
#include "support/childProcess.h"
#include "support/scratchMount.h"

#include <memory>
#include <string>
#include <vector>

class SiteMount {
public:
    enum class Kind { Ext4, Tmpfs, ExFat, Ntfs, NtfsIgnoringCase, Fat32, Samba };
    // NTFS mounted with ignore_case lists every name in lower case. The names as they are stored are read
    // through a case-preserving mount of the same volume, taken in turn with the other one.
    enum class View { Tool, Stored };

    // Makes a file system of `megabytes` (not for Samba, which shares a directory of the work directory's
    // file system) and mounts it in the tool's view. For FAT32, `written` names a local folder that is first
    // written onto the volume as Windows writes it (as "site" in its root), names beyond ASCII included.
    SiteMount(Kind kind, std::string workDir, int megabytes, const std::string& written = {});
    ~SiteMount();
    SiteMount(const SiteMount&) = delete;
    SiteMount& operator=(const SiteMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    // Where data folders go, the same directory in both views.
    const std::string& root() const { return m_root; }
    // The commands that made the file system and mounted it, for the report.
    std::string how() const;

    // Remounts in the other view where the kind has two; true at once otherwise. False, with error(), when
    // the remount fails.
    bool show(View view);
    void unmount();

    // The lines of /proc/self/mounts whose mount point lies under `directory`: what is still mounted there.
    static std::vector<std::string> mountsUnder(const std::string& directory);

private:
    bool makeImage(const std::vector<std::string>& mkfs, int megabytes);
    bool writeAsWindows(const std::string& folder);
    bool attachLoop();
    void releaseLoop();
    bool mountKernel(const std::string& source, const char* type);
    bool startDriver(const std::vector<std::string>& command, const ChildProcess::Environment& environment);
    bool mountSamba();
    // NTFS through ntfs-3g shows names as stored; lowntfs-3g with ignore_case is the tool's view.
    std::vector<std::string> ntfsDriver(View view) const;
    bool fail(const std::string& reason);

    Kind m_kind;
    std::string m_work;
    std::string m_image;
    std::string m_dir;  // the mount point
    std::string m_root; // m_dir, or the share's directory below it
    std::vector<std::string> m_how;
    std::string m_error;
    bool m_mounted = false;
    View m_view = View::Tool;

    std::string m_loop; // /dev/loopN while attached
    int m_loopFd = -1;  // held until the mount holds the device, which then goes with its last user
    bool m_kernelMount = false;
    std::unique_ptr<ScratchMount> m_tmpfs;
    std::unique_ptr<SambaShare> m_samba;
    ChildProcess m_driver; // the FUSE driver, in the foreground
    bool m_driverRunning = false;
    int m_driverStarts = 0;
};
