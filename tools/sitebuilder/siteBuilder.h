// Builds data folders the way the tool finds them on a server: a tool directory, a picture directory and the
// database, for the tests, the demo and the benchmarks.
#pragma once

#include "jetWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace site {

struct MainUser {
    std::string logo;  // uLogo; empty text is stored as such
    std::string area;  // uArea1
    int sMain = 1;
};

class SiteBuilder {
public:
    // Creates root/Tools and root/Foto (root is created when missing).
    explicit SiteBuilder(std::string root);

    const std::string& root() const { return m_root; }
    std::string toolsDir() const { return m_root + "/Tools"; }
    std::string fotoDir() const { return m_root + "/Foto"; }
    // The executable's path as the window is told it (the file itself need not exist).
    std::string executablePath() const { return toolsDir() + "/Nimbrel"; }
    std::string databasePath() const { return m_root + "/Vardun.dll"; }

    // A file under root (relative path, parents created) with the given bytes.
    void writeFile(const std::string& relativePath, const std::string& bytes) const;
    // A small real JPEG under root, its picture made from seed.
    void writeJpeg(const std::string& relativePath, int width, int height, std::uint32_t seed) const;
    // The picture file's bytes when written with writeFile by tests: unique per name.
    static std::string contentFor(const std::string& name) { return "picture:" + name + "\n"; }

    // Writes Tools/Nimbrel.ini with DatabasePassword=value (verbatim), mode 0600.
    void writeSettings(const std::string& value) const;

    // The tables the tool reads. Pictures: one tFoto row per name (nullopt: NULL). Users: tUser rows.
    static jetwrite::Table fotoTable(const std::vector<jetwrite::Value>& names);
    static jetwrite::Table userTable(const std::vector<MainUser>& users);
    void writeDatabase(const std::vector<jetwrite::Table>& tables, const std::string& password) const;

private:
    std::string m_root;
};

// Every regular file below dir as "relative/path" -> bytes, for comparing trees.
std::vector<std::pair<std::string, std::string>> readTree(const std::string& dir);

// Copies a file in one sequential write, replacing `to`, with the permission bits where the target keeps
// them: for file systems that refuse what std::filesystem::copy needs (chmod, or writing past the end of a
// file, as FAT through fusefat does). Throws std::runtime_error naming the file that could not be copied.
void copyFile(const std::string& from, const std::string& to);
// The same for the tree below `from`, copied to `to`.
void copyTree(const std::string& from, const std::string& to);

} // namespace site
