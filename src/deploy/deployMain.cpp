// nimbrel-deploy: sets a web site's data folder up for the tool. Checks the folder and its database, reads
// the database password from standard input and checks it against the database, then installs the tool as
// DATA-FOLDER/Tools/Nimbrel and writes its setting beside it. See --help and the man page.
#include "deploy/passwordInput.h"
#include "deploy/refusal.h"
#include "deploy/siteDeploy.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Prefixes every error line and appears in the usage hints and the help text.
constexpr const char* kProgram = "nimbrel-deploy";

// The tool installed with this command, relative to this command's own directory (set by the build from the
// install layout, bin/ and lib/nimbrel/).
std::string defaultToolPath() {
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the length it returns, and
    // one byte of the buffer is held back. When it fails, the relative path is returned as it is
    // and resolves against the current directory.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return NIMBREL_TOOL_FROM_BIN;
    const std::filesystem::path command(std::string(self, std::size_t(n)));
    // The relative path is joined to the command's directory and folded lexically, so "." and ".."
    // parts go without the file system being consulted.
    return (command.parent_path() / NIMBREL_TOOL_FROM_BIN).lexically_normal().string();
}

void printHelp(std::ostream& out) {
    // The default tool path shown here is worked out at call time, from where this command runs.
    out << "Usage: " << kProgram << " [OPTION]... DATA-FOLDER\n"
        << "Sets a web site's data folder up for the Nimbrel tool. Checks that DATA-FOLDER holds the\n"
           "database Vardun.dll (and says whether the picture directory Foto is there), reads the database\n"
           "password from standard input and checks that it opens the database the way the tool opens it,\n"
           "then copies the tool to DATA-FOLDER/Tools/Nimbrel (mode 0755) and writes its setting to\n"
           "DATA-FOLDER/Tools/Nimbrel.ini (mode 0600). Both files are written under temporary names and\n"
           "renamed into place together; nothing is written when a check fails.\n"
           "\n"
           "Start the tool as the site's user, never as root or another user on a folder the site's user\n"
           "can write: whoever may write there can plant links and names for the tool to work on.\n"
           "\n"
           "The password is typed without echo when standard input is a terminal; otherwise it is the first\n"
           "line of standard input. It is never taken from the command line and never printed. The setting\n"
           "holds it as a whole number from 0 to 4294967295, so any other password is refused.\n"
           "\n"
           "Options:\n"
           "  --owner USER  give the setting to USER and USER's group: the user the web site runs as,\n"
           "                who starts the tool (needs root). The tool itself stays the invoking user's\n"
           "  --force       replace an existing Tools/Nimbrel.ini; the new one is never readable by more\n"
           "                than the old one was, and keeps its owner unless --owner is given\n"
           "  --tool FILE   install FILE as the tool instead of\n"
           "                "
        << defaultToolPath()
        << "\n"
           "  --help        show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0  deployed\n"
           "  1  writing failed; the files that were there before are unchanged\n"
           "  2  wrong usage: an unknown option, a missing or extra argument, an unusable --owner\n"
           "  3  the data folder cannot be used: missing, no Vardun.dll, not a database, not writable\n"
           "  4  DATA-FOLDER/Tools/Nimbrel.ini exists and --force was not given\n"
           "  5  the password was refused: none given, not such a number, or it does not open the database\n"
           "  6  the tool to install is missing\n"
           "\n"
           "Example:\n"
           "  "
        << kProgram
        << " --owner www-data /srv/site\n"
           "  "
        << kProgram << " --owner www-data --force /srv/site < password-file\n";
}

// Every usage problem exits with status 2 and points at --help; [[noreturn]] lets callers use it
// where a value would otherwise be returned.
[[noreturn]] void usageError(const std::string& line) {
    throw deploy::Refusal(deploy::kUsage, line + " (see " + kProgram + " --help)");
}

// Help and Version end the run before any folder, user or password is looked at.
enum class Action { Deploy, Help, Version };

// An option that takes a value, "--name VALUE" or "--name=VALUE": true when argv[i] is `name`, with its
// value in `into` (and i moved to the value's own argument for the first form).
bool optionValue(int argc, char** argv, int& i, std::string_view name, std::string& into) {
    const std::string_view arg = argv[i];
    if (arg == name) {
        // A bare option name as the last argument has no value after it, so it is refused rather
        // than read past argv.
        if (i + 1 >= argc)
            usageError(std::string(name) + " needs a value");
        into = argv[++i];
        return true;
    }
    // The size test guarantees that arg[name.size()] exists, and the '=' test keeps "--ownership"
    // from matching "--owner"; "--owner=" gives empty text.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        into = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

// argv[i], an option that sets something; anything else that starts with '-' is a usage error.
void readOption(int argc, char** argv, int& i, deploy::DeployOptions& options,
                std::optional<std::string>& ownerName) {
    // Only --owner uses this local; --tool writes its value straight into the options.
    std::string value;
    if (std::string_view(argv[i]) == "--force") {
        options.force = true;
    } else if (optionValue(argc, argv, i, "--owner", value)) {
        ownerName = value;
    } else if (optionValue(argc, argv, i, "--tool", options.toolSource)) {
        // An empty --tool would otherwise be replaced by the default path further down, so it is
        // refused here.
        if (options.toolSource.empty())
            usageError("--tool needs a file");
    } else {
        usageError("unknown option " + std::string(argv[i]));
    }
}

Action parseArguments(int argc, char** argv, deploy::DeployOptions& options) {
    bool optionsEnded = false;
    bool haveFolder = false;
    std::optional<std::string> ownerName;
    // Help and version return at once, so later arguments are never checked: "--help --bogus"
    // prints help, while "--bogus --help" is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // After "--", and for "-" or empty text, the argument is taken as the data folder.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // Any second non-option argument is refused, whatever it holds.
            if (haveFolder)
                usageError("one data folder only, and no password on the command line");
            options.dataFolder = std::string(arg);
            haveFolder = true;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            return Action::Help;
        } else if (arg == "--version") {
            return Action::Version;
        } else {
            readOption(argc, argv, i, options, ownerName);
        }
    }
    if (!haveFolder)
        usageError("no DATA-FOLDER given");
    // Empty text passes the loop as a positional argument, so it is refused here.
    if (options.dataFolder.empty())
        usageError("the DATA-FOLDER is empty text");
    // The user is looked up only when deploying, after every argument has been read, so an unknown
    // --owner given together with --help is never resolved.
    if (ownerName)
        options.owner = deploy::ownerNamed(*ownerName);
    if (options.toolSource.empty())
        options.toolSource = defaultToolPath();
    return Action::Deploy;
}

// From here on the process holds the password: no core file may keep it, and no other process of the same
// user may read its memory (ptrace, /proc/PID/mem) or get a dump of it.
void keepMemoryPrivate() {
    // The soft and hard core limits are both zero, so the process cannot raise its limit again; if
    // either call fails, the run stops with status 1 before the password is asked for.
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw deploy::Refusal(deploy::kWriteFailed,
                              std::string("cannot keep the password out of core files: ") +
                                  std::strerror(errno));
}

int deploySite(deploy::DeployOptions options) {
    // Runs before anything reads the password.
    keepMemoryPrivate();
    deploy::SiteDeploy site(std::move(options), std::cout);
    site.inspect();
    // The report goes to standard output and the prompt to standard error, so flushing first keeps
    // the report ahead of the prompt on a terminal.
    std::cout.flush();

    deploy::PasswordInput input = deploy::readPassword(STDIN_FILENO, STDERR_FILENO,
                                                       "Database password for " + site.databasePath() + ": ");
    // Every status other than Read ends the run with exit status 5 without anything being checked.
    switch (input.status) {
    case deploy::PasswordInput::Status::Read:
        break;
    case deploy::PasswordInput::Status::Nothing:
        throw deploy::Refusal(deploy::kPasswordRefused, "no password on standard input");
    case deploy::PasswordInput::Status::TooLong:
        throw deploy::Refusal(deploy::kPasswordRefused,
                              "refused: the password line is too long for the setting");
    case deploy::PasswordInput::Status::Failed:
        throw deploy::Refusal(deploy::kPasswordRefused, "cannot read the password: " + input.reason);
    }
    try {
        site.checkPassword(input.text);
    } catch (...) {
        deploy::wipe(input.text);
        throw;
    }
    deploy::wipe(input.text);

    // Reached only after checkPassword() has returned, which install() requires.
    site.install();
    return deploy::kDeployed;
}

} // namespace

int main(int argc, char** argv) {
    // Refusal is caught before std::exception because it derives from it; in the other order every
    // refusal would exit with status 1. Any other exception also exits with status 1. Standard
    // output is flushed first so that its lines come before the error line.
    try {
        deploy::DeployOptions options;
        switch (parseArguments(argc, argv, options)) {
        case Action::Help:
            printHelp(std::cout);
            return 0;
        case Action::Version:
            std::cout << kProgram << " " << NIMBREL_VERSION << "\n";
            return 0;
        case Action::Deploy:
            break;
        }
        return deploySite(std::move(options));
    } catch (const deploy::Refusal& refusal) {
        std::cout.flush();
        std::cerr << kProgram << ": " << refusal.what() << "\n";
        return refusal.code();
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << kProgram << ": " << error.what() << "\n";
        return deploy::kWriteFailed;
    }
}
