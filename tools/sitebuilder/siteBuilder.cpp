/*
 * Writes a sample data folder to disk: generated JPEG pictures, a settings file holding the
 * database password, and an encrypted database with the photo and user tables built here. The
 * constructor creates the tools and picture folders first. Every file then goes through writeFile,
 * which creates any missing parent folders. The free functions read, copy and compare whole folder
 * trees held in memory.
 */
#include "siteBuilder.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace site {

SiteBuilder::SiteBuilder(std::string root) : m_root(std::move(root)) {
    fs::create_directories(toolsDir());
    fs::create_directories(fotoDir());
}

void SiteBuilder::writeFile(const std::string& relativePath, const std::string& bytes) const {
    const fs::path path = fs::path(m_root) / relativePath;
    fs::create_directories(path.parent_path());
    // Truncates any existing file. The stream state is checked once, after the write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void SiteBuilder::writeJpeg(const std::string& relativePath, int width, int height, std::uint32_t seed) const {
    QImage image(width, height, QImage::Format_RGB32);
    // The hues come from the seed, so the same seed always gives the same picture. Seed 2 gives
    // hues 94 and 214.
    const QColor a = QColor::fromHsv(int(seed * 47 % 360), 160, 230);
    const QColor b = QColor::fromHsv(int((seed * 47 + 120) % 360), 200, 120);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, a);
    gradient.setColorAt(1, b);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encodes at quality 80 into memory, then writes the bytes through writeFile.
    if (!image.save(&buffer, "JPG", 80))
        throw std::runtime_error("cannot encode a JPEG (is Qt's JPEG image plugin installed?)");
    writeFile(relativePath, bytes.toStdString());
}

void SiteBuilder::writeSettings(const std::string& value) const {
    const std::string path = toolsDir() + "/Nimbrel.ini";
    writeFile("Tools/Nimbrel.ini", "[General]\nDatabasePassword=" + value + "\n");
    ::chmod(path.c_str(), 0600);
}

jetwrite::Table SiteBuilder::fotoTable(const std::vector<jetwrite::Value>& names) {
    jetwrite::Table table;
    table.name = "tFoto";
    table.columns = {{"fId", jetwrite::ColumnType::Long},
                     {"fFoto", jetwrite::ColumnType::Text, 255},
                     {"fTitle", jetwrite::ColumnType::Text, 120}};
    for (std::size_t i = 0; i < names.size(); ++i)
        table.rows.push_back({std::to_string(i + 1), names[i], std::string("Picture ") + std::to_string(i + 1)});
    return table;
}

jetwrite::Table SiteBuilder::userTable(const std::vector<MainUser>& users) {
    jetwrite::Table table;
    table.name = "tUser";
    table.columns = {{"uId", jetwrite::ColumnType::Long},
                     {"uName", jetwrite::ColumnType::Text, 50},
                     {"sMain", jetwrite::ColumnType::Integer},
                     {"uLogo", jetwrite::ColumnType::Text, 255},
                     {"uArea1", jetwrite::ColumnType::Text, 255}};
    for (std::size_t i = 0; i < users.size(); ++i)
        table.rows.push_back({std::to_string(i + 1), "user" + std::to_string(i + 1), std::to_string(users[i].sMain),
                              users[i].logo, users[i].area});
    return table;
}

void SiteBuilder::writeDatabase(const std::vector<jetwrite::Table>& tables, const std::string& password) const {
    jetwrite::Options options;
    options.password = password;
    jetwrite::writeDatabase(databasePath(), tables, options);
}

// Returns each regular file as a path relative to dir with its full contents, sorted by path. A
// missing dir gives an empty list rather than an error.
std::vector<std::pair<std::string, std::string>> readTree(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!fs::is_directory(dir))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files.emplace_back(fs::relative(entry.path(), dir).string(), std::move(bytes));
    }
    std::sort(files.begin(), files.end());
    return files;
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // Both streams are checked only after the whole copy, so a read failure and a write failure
    // produce the same error.
    if (!in || !out)
        throw std::runtime_error("cannot copy " + from + " to " + to);
    std::error_code ignored;
    // Copies the source permissions and ignores any error.
    fs::permissions(to, fs::status(from).permissions(), ignored);
}

void copyTree(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        // Mirrors each entry under to by its path relative to from. Existing files are
        // overwritten.
        const fs::path target = fs::path(to) / fs::relative(entry.path(), from);
        if (entry.is_directory())
            fs::create_directories(target);
        else
            copyFile(entry.path().string(), target.string());
    }
}

} // namespace site
