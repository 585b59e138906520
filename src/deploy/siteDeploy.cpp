/*
 * Prepares a web site's data folder for the tool in three calls that must come in this order.
 * inspect() checks the data folder, the database file, the tool to install and any existing Tools/
 * entries. checkPassword() turns the typed text into the number the setting holds and proves it
 * opens the database the way the tool opens it. install() stages the tool and the setting inside
 * Tools/ and renames both into place. Directory descriptors opened by inspect() are reused with
 * the *at calls, so later steps act on the directories already checked rather than looking their
 * paths up again.
 */
#include "deploy/siteDeploy.h"

#include "app/appSettings.h"
#include "deploy/passwordInput.h"
#include "deploy/refusal.h"
#include "fsops/fileOps.h"
#include "jet/connectionString.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"
#include "jet/jetQuery.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deploy {

namespace {

// Tools/ is looked at, opened and created through the data folder's descriptor; the joined path
// serves messages and the write check.
constexpr const char* kTools = "Tools";
constexpr const char* kToolName = "Nimbrel";
// The tool's picture query: the deploy reports what the tool will find.
constexpr const char* kPictureQuery = "SELECT * FROM tFoto";
// The setting is one short line; reading it back never takes more.
constexpr std::size_t kMaxSettingsBytes = 4096;

std::string reason(int error) {
    return std::strerror(error);
}

// Keeps only the permission and special bits as four octal digits: a regular file's st_mode
// 0100644 gives "0644".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Uses names where the user and group databases know them and numbers otherwise, e.g. "1001:1001".
std::string ownerText(uid_t uid, gid_t gid) {
    const passwd* user = ::getpwuid(uid);
    const group* grp = ::getgrgid(gid);
    return (user ? std::string(user->pw_name) : std::to_string(uid)) + ":" +
           (grp ? std::string(grp->gr_name) : std::to_string(gid));
}

// Gives an absolute, lexically normalised path without trailing slashes, except for the root
// itself: "site/" given in /srv becomes "/srv/site", and "/" stays "/". The loop is needed because
// normalising keeps a final slash. When absolute() fails, the text is used as given.
std::string reportedPath(const std::string& path) {
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error)
        absolute = path;
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

// Ends with the folder created for Tools/ unless dismissed: a failed install leaves the folder as it was.
class CreatedDirectory {
public:
    // m_name is not copied, so it must outlive the guard; install() passes kTools, a string
    // literal.
    CreatedDirectory(int parentFd, const char* name) : m_parentFd(parentFd), m_name(name) {}
    ~CreatedDirectory() {
        // AT_REMOVEDIR removes the directory only when it is empty, and the result of the call is
        // not checked.
        if (m_name)
            ::unlinkat(m_parentFd, m_name, AT_REMOVEDIR);
    }
    CreatedDirectory(const CreatedDirectory&) = delete;
    CreatedDirectory& operator=(const CreatedDirectory&) = delete;
    // Called once both files are committed, so the new directory then stays.
    void keep() { m_name = nullptr; }

private:
    int m_parentFd;
    const char* m_name;
};

// Exactly how the tool opens the database: the same connection string from the same number. The texts that
// held the password are wiped.
void setPassword(jet::Connection& connection, const std::string& databasePath, std::uint32_t number) {
    // For 1234 the digits are "1234"; both temporaries are overwritten once setConnectionString
    // has returned.
    std::string digits = std::to_string(number);
    std::string connectionString = jet::buildConnectionString(databasePath, digits);
    connection.setConnectionString(connectionString);
    wipe(digits);
    wipe(connectionString);
}

} // namespace

// Only an effective root may name a user other than itself; the user's primary group becomes the
// owning group.
Owner ownerNamed(const std::string& user) {
    const passwd* entry = ::getpwnam(user.c_str());
    if (!entry)
        throw Refusal(kUsage, "--owner " + user + ": no such user");
    if (::geteuid() != 0 && entry->pw_uid != ::geteuid())
        throw Refusal(kUsage, "--owner " + user + ": only root may give files to another user");
    return {entry->pw_uid, entry->pw_gid};
}

// Blanks and tabs around the digits are dropped, then at most ten digits without a leading zero
// are accepted: " 42\t" gives 42, "0" gives 0, and "042" or "4x" give nothing. Ten digits reach at
// most 9999999999, which fits the 64-bit sum, so "4294967296" is refused by the range check rather
// than wrapping.
std::optional<std::uint32_t> passwordNumber(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return std::uint32_t(value);
}

// For 42 this gives "[General]\n", then the key settings::kPasswordKey, then "=42" and a line end.
std::string settingsText(std::uint32_t password) {
    return std::string("[General]\n") + settings::kPasswordKey + "=" + std::to_string(password) + "\n";
}

SiteDeploy::SiteDeploy(DeployOptions options, std::ostream& out)
    : m_options(std::move(options)), m_out(out), m_data(reportedPath(m_options.dataFolder)) {
    // The name the tool gives its settings file, so the file written is the one it reads.
    const QString tool = QFile::decodeName((toolsPath() + "/" + kToolName).c_str());
    m_settingsName = QFile::encodeName(QFileInfo(settings::settingsFilePath(tool)).fileName()).toStdString();
}

SiteDeploy::~SiteDeploy() = default;

void SiteDeploy::inspect() {
    // openDataFolder() must come first, because openToolsDirectory() works from the descriptor it
    // opens.
    openDataFolder();
    openTool();
    openToolsDirectory();
    // Existing entries are looked at only when Tools/ is already there; when it is not, there is
    // nothing to replace.
    if (m_toolsFd) {
        m_oldTool = existingEntry(kToolName);
        m_oldSettings = existingEntry(m_settingsName);
        if (m_oldSettings && !m_options.force)
            throw Refusal(kSettingsExist,
                          toolsPath() + "/" + m_settingsName + " exists; give --force to replace it");
    }
    // When Tools/ is missing, install() creates it in the data folder, so that is where write and
    // search permission are required. access() checks against the real user and group ids.
    const std::string writeTo = m_toolsFd ? toolsPath() : m_data;
    if (::access(writeTo.c_str(), W_OK | X_OK) != 0)
        throw Refusal(kFolderRefused, "cannot write in " + writeTo + ": " + reason(errno));
}

void SiteDeploy::openDataFolder() {
    struct stat st {};
    // stat() follows links, so a data folder named through a symbolic link is accepted, whereas a
    // linked Tools/ below it is not.
    if (::stat(m_data.c_str(), &st) != 0)
        throw Refusal(kFolderRefused, "no data folder " + m_data + ": " + reason(errno));
    if (!S_ISDIR(st.st_mode))
        throw Refusal(kFolderRefused, m_data + " is not a directory");
    // Kept open for the *at calls that look at, create and open Tools/.
    m_dataFd.reset(::open(m_data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_dataFd)
        throw Refusal(kFolderRefused, "cannot open " + m_data + ": " + reason(errno));
    if (!fsops::fileExists(databasePath()))
        throw Refusal(kFolderRefused, "no database: " + m_data + " holds no file Vardun.dll");
    m_out << "Data folder: " << m_data << "\n";
    m_out << "Database: " << databasePath() << "\n";
    if (fsops::directoryExists(m_data + "/Foto"))
        m_out << "Picture directory: " << m_data << "/Foto\n";
    else
        m_out << "Picture directory: none (" << m_data << "/Foto is not there)\n";
}

void SiteDeploy::openTool() {
    m_toolFd.reset(::open(m_options.toolSource.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_toolFd)
        throw Refusal(kToolMissing, "the tool to install is not there: " + m_options.toolSource + ": " +
                                        reason(errno) + " (name it with --tool FILE)");
    struct stat st {};
    if (::fstat(m_toolFd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Refusal(kToolMissing, "the tool to install, " + m_options.toolSource + ", is not a file");
    // Compared with the number of bytes copied in install(), so a tool that changes size between
    // the two calls is caught.
    m_toolSize = st.st_size;
}

void SiteDeploy::openToolsDirectory() {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link named Tools show up as a link, which is refused below. Only
    // ENOENT means the directory is not there, and then m_toolsFd stays empty.
    if (::fstatat(m_dataFd.get(), kTools, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw Refusal(kFolderRefused, "cannot look at " + toolsPath() + ": " + reason(errno));
        return; // install() creates it
    }
    if (S_ISLNK(st.st_mode))
        throw Refusal(kFolderRefused, toolsPath() + " is a symbolic link; make it a directory");
    if (!S_ISDIR(st.st_mode))
        throw Refusal(kFolderRefused, toolsPath() + " is not a directory");
    // O_NOFOLLOW also refuses a link swapped in after the fstatat.
    m_toolsFd.reset(::openat(m_dataFd.get(), kTools, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_toolsFd)
        throw Refusal(kFolderRefused, "cannot open " + toolsPath() + ": " + reason(errno));
}

// An absent entry gives nothing and a directory is refused. Anything else is recorded; a
// non-regular entry, such as a link, makes install() use mode 0600 and no inherited owner.
std::optional<SiteDeploy::Existing> SiteDeploy::existingEntry(const std::string& name) const {
    const std::string path = toolsPath() + "/" + name;
    struct stat entry {};
    if (::fstatat(m_toolsFd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw Refusal(kFolderRefused, "cannot look at " + path + ": " + reason(errno));
    }
    if (S_ISDIR(entry.st_mode))
        throw Refusal(kFolderRefused, path + " is a directory");
    Existing found;
    found.regular = S_ISREG(entry.st_mode);
    found.owner = {entry.st_uid, entry.st_gid};
    found.mode = entry.st_mode & 07777;
    return found;
}

void SiteDeploy::checkPassword(std::string_view text) {
    // The number is checked before any database is opened, so text the setting cannot hold never
    // reaches the database.
    const std::optional<std::uint32_t> number = passwordNumber(text);
    if (!number)
        throw Refusal(kPasswordRefused, "refused: the setting holds the password as a whole number from 0 to "
                                        "4294967295 without leading zeros, and this password is not one");
    jet::Connection connection;
    setPassword(connection, databasePath(), *number);
    // A refused password gives exit status 5; any other jet::Error means the file cannot be opened
    // at all, which gives status 3.
    try {
        connection.open();
    } catch (const jet::PasswordRefused& error) {
        throw Refusal(kPasswordRefused,
                      "refused: the password does not open " + databasePath() + " (" + error.what() + ")");
    } catch (const jet::Error& error) {
        throw Refusal(kFolderRefused, databasePath() + " cannot be opened: " + error.what());
    }
    // Set only after the open has succeeded; install() checks the flag.
    m_password = *number;
    m_passwordChecked = true;
    reportPictureRecords(connection);
    connection.close();

    jet::Connection other;
    // Flipping the lowest bit always gives a different number: 1234 becomes 1235, and 0 becomes 1.
    // If that number opens the database too, the password does not guard it. An error here is the
    // expected result and is dropped.
    setPassword(other, databasePath(), *number ^ 1u);
    try {
        other.open();
        m_out << "Note: the database has no password, so it opens whatever the setting holds\n";
    } catch (const jet::Error&) {
    }
}

void SiteDeploy::reportPictureRecords(jet::Connection& connection) {
    // A table that cannot be read is reported as a warning, not a refusal, because the password
    // has already been proven.
    jet::Query pictures("tFoto", connection);
    pictures.setSql(kPictureQuery);
    try {
        pictures.open();
        m_out << "Password: opens the database; picture records: " << pictures.recordCount() << "\n";
    } catch (const jet::Error& error) {
        m_out << "Password: opens the database\n";
        m_out << "Warning: the picture table cannot be read (" << error.what()
              << "); the tool will not enable Start\n";
    }
    pictures.close();
}

void SiteDeploy::install() {
    if (!m_passwordChecked)
        throw std::logic_error("install() before checkPassword()");
    // Declared before the staged files, so on an exception those are destroyed first and the guard
    // then removes the new Tools/ directory.
    std::optional<CreatedDirectory> created;
    if (!m_toolsFd) {
        if (::mkdirat(m_dataFd.get(), kTools, 0755) != 0)
            throw Refusal(kWriteFailed, "mkdir(" + toolsPath() + "): " + reason(errno));
        created.emplace(m_dataFd.get(), kTools);
        openCreatedToolsDirectory();
    }
    StagedFile tool(m_toolsFd.get(), toolsPath(), kToolName);
    stageTool(tool);
    StagedFile settingsFile(m_toolsFd.get(), toolsPath(), m_settingsName);
    stageSettings(settingsFile);
    // Never wider than before: a narrower mode the administrator chose stays.
    const mode_t settingsMode = m_oldSettings && m_oldSettings->regular ? (m_oldSettings->mode & 0600) : 0600;
    settingsFile.finish(settingsMode, settingsOwner());

    // The tool is renamed into place before the setting, and the new directory is kept only after
    // both commits.
    tool.commit();
    settingsFile.commit();
    if (created)
        created->keep();
    // The directory entries are flushed, and when Tools/ was created the data folder is flushed
    // too. A failure here only warns, because both files are already in place.
    if (::fsync(m_toolsFd.get()) != 0 || (created && ::fsync(m_dataFd.get()) != 0))
        m_out << "Warning: " << toolsPath() << " could not be flushed to disk: " << reason(errno) << "\n";
    reportInstalled(tool, settingsFile, settingsMode);
}

void SiteDeploy::openCreatedToolsDirectory() {
    m_toolsFd.reset(::openat(m_dataFd.get(), kTools, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_toolsFd)
        throw Refusal(kWriteFailed, "open(" + toolsPath() + "): " + reason(errno));
    // Whatever the umask took away: the site's user must be able to reach the tool.
    if (::fchmod(m_toolsFd.get(), 0755) != 0)
        throw Refusal(kWriteFailed, "chmod(" + toolsPath() + "): " + reason(errno));
}

void SiteDeploy::stageTool(StagedFile& tool) {
    // Rewinds so the copy starts at byte 0, whatever the descriptor's offset is.
    if (::lseek(m_toolFd.get(), 0, SEEK_SET) != 0)
        throw Refusal(kWriteFailed, "lseek(" + m_options.toolSource + "): " + reason(errno));
    const long long copied = tool.copyFrom(m_toolFd.get(), m_options.toolSource);
    if (copied != m_toolSize)
        throw Refusal(kWriteFailed, m_options.toolSource + " changed while it was copied");
    // The tool gets mode 0755 and no change of owner, so it stays the invoking user's.
    tool.finish(0755, std::nullopt);
}

void SiteDeploy::stageSettings(StagedFile& settingsFile) {
    // Both this text and the read-back copy hold the password, so they are wiped before anything
    // is thrown.
    std::string text = settingsText(m_password);
    settingsFile.write(text);
    settingsFile.sync();
    // Read back through the descriptor it was written with, never by its name: whoever may write to Tools/
    // could put anything under that name by now, a link to a file only root may read, or one of gigabytes.
    std::string stored = settingsFile.readBack(kMaxSettingsBytes);
    const bool same = stored == text;
    wipe(stored);
    wipe(text);
    if (!same)
        throw Refusal(kWriteFailed, "the setting in " + settingsFile.stagedPath() + " reads back wrong");
    try {
        // The tool's own reader, on the same open file.
        if (settings::readDatabasePassword(QFile::decodeName(settingsFile.openFilePath().c_str())) !=
            m_password)
            throw Refusal(kWriteFailed, "the setting in " + settingsFile.stagedPath() + " reads back wrong");
    } catch (const settings::Error&) {
        throw Refusal(kWriteFailed, "the setting in " + settingsFile.stagedPath() + " does not read back");
    }
}

// The setting's owner: --owner decides; otherwise a replaced file keeps its owner, so the tool can still read
// it. The tool itself is never given away: whoever owns an executable may change it, and whoever runs it
// next (root, an operator) would run that user's code.
std::optional<Owner> SiteDeploy::settingsOwner() const {
    if (m_options.owner)
        return m_options.owner;
    if (m_oldSettings && m_oldSettings->regular)
        return m_oldSettings->owner;
    return std::nullopt;
}

void SiteDeploy::reportInstalled(const StagedFile& tool, const StagedFile& settingsFile,
                                 mode_t settingsMode) {
    // Uses lstat on the final names, so a link found there is described as a link; "?" is shown
    // when the name cannot be looked at.
    const auto described = [](const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return std::string("?");
        return "mode " + octal(st.st_mode) + ", owner " + ownerText(st.st_uid, st.st_gid);
    };
    m_out << "Installed the tool: " << tool.finalPath() << " (" << described(tool.finalPath()) << ")\n";
    m_out << "Wrote the setting: " << settingsFile.finalPath() << " (" << described(settingsFile.finalPath())
          << ")\n";
    // Only possible when a replaced setting's mode lacked owner read, since a fresh setting gets
    // 0600.
    if (!(settingsMode & S_IRUSR))
        m_out << "Warning: like the file it replaced, the setting cannot be read by its owner; the tool will "
                 "not open the database until it can (chmod 600 it)\n";
    if (m_options.owner) {
        // Names the --owner user, or the numeric uid when the user database no longer knows it.
        const passwd* user = ::getpwuid(m_options.owner->uid);
        m_out << "Start the tool as " << (user ? user->pw_name : std::to_string(m_options.owner->uid))
              << ", the site's user: " << tool.finalPath() << "\n";
    } else {
        m_out << "Start the tool as the site's user (the one the web server runs as): " << tool.finalPath()
              << "\n";
    }
}

} // namespace deploy
