#include "toolRun.h"

#include "siteBuilder.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

QStringList ToolRun::logLines() const {
    QStringList lines;
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("log: ")))
            lines << line.mid(5);
    return lines;
}

QStringList ToolRun::log() const {
    QStringList messages;
    // "hh:mm:ss - " comes first on every line.
    for (const QString& line : logLines())
        messages << line.mid(11);
    return messages;
}

QString ToolRun::describe(int lines) const {
    auto last = [lines](const QString& text) {
        return QString::fromStdString(lastLines(text.toStdString(), std::size_t(lines)));
    };
    return QString::fromStdString(process.describe()) + QStringLiteral(":\n") + last(out) + last(err);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void installTool(const std::string& root) {
    fs::create_directories(root + "/Tools");
    // Not std::filesystem::copy_file, which gives up where chmod is not implemented (FAT through FUSE).
    site::copyFile(NIMBREL_AUTORUN_PATH, root + "/Tools/nimbrelAutorun");
}

void runTool(const std::string& root, ToolRun& run, double timeoutSeconds) {
    installTool(root);
    const std::string out = root + "/../tool.out";
    const std::string err = root + "/../tool.err";
    run.process.start(root + "/Tools/nimbrelAutorun", {{"QT_QPA_PLATFORM", "offscreen"}}, out, err);
    run.process.wait(timeoutSeconds);
    run.out = QString::fromStdString(readFile(out));
    run.err = QString::fromStdString(readFile(err));
    // A file system failing under the run may fail these too: the run's own checks say so, not an exception.
    std::error_code ignored;
    fs::remove(out, ignored);
    fs::remove(err, ignored);
}
