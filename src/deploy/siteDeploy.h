// The work of nimbrel-deploy on one data folder, in the order it is done: inspect() checks the folder, its
// database, the tool to install and the Tools directory; checkPassword() checks the password against the
// database the way the tool opens it; install() writes the tool and its setting into Tools/ and puts both in
// place together. Every check throws Refusal, and nothing is written before all of them have passed.
// What it finds and does is reported on `out`, one line each. Single-threaded; not copyable: it holds the
// open data folder, Tools directory and tool.
#pragma once

#include "deploy/stagedFile.h"
#include "fsops/descriptor.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace jet {
class Connection;
}

namespace deploy {

struct DeployOptions {
    std::string dataFolder;
    std::string toolSource; // the executable to install as Tools/Nimbrel
    bool force = false;     // replace an existing Tools/Nimbrel.ini
    std::optional<Owner> owner;
};

// The user --owner names, with the user's own group. Throws Refusal(kUsage) for an unknown user, or for
// another user than this process's when it is not root (only root may give files away).
Owner ownerNamed(const std::string& user);

// The number the setting holds for a password, or nullopt when it can hold none for this text: decimal
// digits only, no leading zero (the tool writes the number without one), at most 4294967295. Blanks around
// the text are ignored.
std::optional<std::uint32_t> passwordNumber(std::string_view text);

// The settings file's whole text for that number: what the tool reads.
std::string settingsText(std::uint32_t password);

class SiteDeploy {
public:
    SiteDeploy(DeployOptions options, std::ostream& out);
    ~SiteDeploy();
    SiteDeploy(const SiteDeploy&) = delete;
    SiteDeploy& operator=(const SiteDeploy&) = delete;

    // The data folder as it is reported (absolute, without a trailing separator) and its database.
    const std::string& dataFolder() const { return m_data; }
    std::string databasePath() const { return m_data + "/Vardun.dll"; }

    // The data folder and Vardun.dll in it (Foto is reported, not required), the tool to install, the Tools
    // directory (created by install() when missing; a symbolic link is refused), what Tools/ already holds
    // (Nimbrel.ini only with --force) and whether it may be written.
    void inspect();
    // The password as read: refused unless the setting can hold it and it opens the database. Reports the
    // number of picture records, and says so when the database has no password at all.
    void checkPassword(std::string_view text);
    // Stages the tool (mode 0755) and its setting (mode 0600, never wider than the one it replaces) in
    // Tools/, reads the setting back with the tool's own reader, then renames both into place.
    void install();

private:
    // What the entries being replaced had: owner and mode of a regular file.
    struct Existing {
        bool regular = false; // a symbolic link is replaced as it is, its owner and mode mean nothing here
        Owner owner;
        mode_t mode = 0;
    };

    std::string toolsPath() const { return m_data + "/Tools"; }

    // The steps of inspect(), in their order; each throws the Refusal that ends the deployment.
    void openDataFolder();
    void openTool();
    // Opens Tools/ when it is there; leaves m_toolsFd closed when it is not.
    void openToolsDirectory();
    // What Tools/ holds under `name`, nullopt for nothing.
    std::optional<Existing> existingEntry(const std::string& name) const;

    // What the tool will find in the picture table, said once the password has opened the database.
    void reportPictureRecords(jet::Connection& connection);

    // The steps of install(), in their order.
    void openCreatedToolsDirectory();
    void stageTool(StagedFile& tool);
    // Writes the setting and reads it back, by its bytes and with the tool's own reader.
    void stageSettings(StagedFile& settingsFile);
    std::optional<Owner> settingsOwner() const;
    void reportInstalled(const StagedFile& tool, const StagedFile& settingsFile, mode_t settingsMode);

    DeployOptions m_options;
    std::ostream& m_out;
    std::string m_data;
    std::string m_settingsName; // Nimbrel.ini, as the tool names it
    fsops::Descriptor m_dataFd;
    fsops::Descriptor m_toolsFd; // none until Tools/ exists
    fsops::Descriptor m_toolFd;
    long long m_toolSize = 0;
    bool m_writable = false;
    std::uint32_t m_password = 0;
    bool m_passwordChecked = false;
    std::optional<Existing> m_oldTool;
    std::optional<Existing> m_oldSettings;
};

} // namespace deploy
