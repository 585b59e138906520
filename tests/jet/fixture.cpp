#include "fixture.h"

#include "jet/format/jetHeader.h"
#ifdef NIMBREL_JET_ORACLE
#include "oracle.h"
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace jetfixture {

namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

#ifdef NIMBREL_JET_ORACLE
// Every file a test writes is read by libmdb as well: the two readers must agree on it.
void compareReaders(const std::string& path, oracle::Expect expect) {
    if (const std::string difference = oracle::differences(path, expect); !difference.empty()) {
        // Qt Test names no exception's text.
        std::fprintf(stderr, "the readers differ: %s\n", difference.c_str());
        throw std::runtime_error("the readers differ: " + difference);
    }
}
#endif

} // namespace

void write(const std::string& path, const std::vector<jetwrite::Table>& tables,
           const jetwrite::Options& options) {
    jetwrite::writeDatabase(path, tables, options);
#ifdef NIMBREL_JET_ORACLE
    compareReaders(path, oracle::Expect::Sound);
#endif
}

jetwrite::Table photoTable(std::size_t rows) {
    jetwrite::Table table;
    table.name = "tFoto";
    table.columns = {{"fId", jetwrite::ColumnType::Long}, {"fFoto", jetwrite::ColumnType::Text, 50}};
    table.rowCount = rows;
    table.generateRow = [](std::size_t i) {
        const std::string id = std::to_string(i + 1);
        return jetwrite::Row{id, "pic" + id};
    };
    return table;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
#ifdef NIMBREL_JET_ORACLE
    compareReaders(path, oracle::Expect::MaybeDamaged);
#endif
}

Folder::Folder() {
    std::random_device random;
    const fs::path path =
        fs::temp_directory_path() / ("nimbrel-jet-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path);
    m_path = utf8(path);
}

Folder::~Folder() {
    std::error_code ignored;
    fs::remove_all(pathOf(m_path), ignored);
}

void makeDirectories(const std::string& path) {
    fs::create_directories(pathOf(path));
}

void makeJet3Header(const std::string& path, const std::string& password) {
    // The header mask is one RC4 stream; Jet 3 covers its first 126 bytes from 0x18, the password is 20 bytes
    // of 8-bit text at 0x42 without the date mask Jet 4 adds.
    static constexpr std::uint8_t kKey[4] = {0xc7, 0xda, 0x39, 0x6b};
    std::string bytes = readBytes(path);
    auto* page = reinterpret_cast<std::uint8_t*>(bytes.data());
    page[0x14] = 0;
    jet::rc4Apply(kKey, sizeof kKey, page + 0x18, 126);
    for (std::size_t i = 0; i < 20; ++i)
        page[0x42 + i] = i < password.size() ? std::uint8_t(password[i]) : 0;
    jet::rc4Apply(kKey, sizeof kKey, page + 0x18, 126);
    writeBytes(path, bytes);
}

} // namespace jetfixture
