#include "toolRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>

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
        const QStringList all = text.split(QLatin1Char('\n'));
        return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QLatin1Char('\n'));
    };
    return QString::fromStdString(process.describe()) + QStringLiteral(":\n") + last(out) + last(err);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void installTool(const std::string& root) {
    // std::filesystem::copy_file gives up where chmod is not implemented (FAT through FUSE), so the bytes are
    // written by hand and the mode set where it can be.
    const std::string bytes = readFile(NIMBREL_AUTORUN_PATH);
    if (bytes.empty())
        throw std::runtime_error(std::string("cannot read ") + NIMBREL_AUTORUN_PATH);
    const std::string tool = root + "/Tools/nimbrelAutorun";
    fs::create_directories(root + "/Tools");
    {
        std::ofstream out(tool, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + tool);
    }
    if (::chmod(tool.c_str(), 0755) != 0 && errno != ENOSYS && errno != EPERM)
        throw std::runtime_error("chmod(" + tool + "): " + std::strerror(errno));
}

void runTool(const std::string& root, ToolRun& run, double timeoutSeconds) {
    installTool(root);
    const std::string out = root + "/../tool.out";
    const std::string err = root + "/../tool.err";
    run.process.start(root + "/Tools/nimbrelAutorun", {{"QT_QPA_PLATFORM", "offscreen"}}, out, err);
    run.process.wait(timeoutSeconds);
    run.out = QString::fromStdString(readFile(out));
    run.err = QString::fromStdString(readFile(err));
    fs::remove(out);
    fs::remove(err);
}
