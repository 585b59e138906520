#include "fixture.h"

#include "jet/format/jetHeader.h"
#include "support/fixture.h"
#ifdef NIMBREL_JET_ORACLE
#include "oracle.h"
#endif

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

namespace jetfixture {

#ifdef NIMBREL_JET_ORACLE
namespace {

// Every file a test writes is read by libmdb as well: the two readers must agree on it.
void compareReaders(const std::string& path, oracle::Expect expect) {
    if (const std::string difference = oracle::differences(path, expect); !difference.empty()) {
        // Qt Test names no exception's text.
        std::fprintf(stderr, "the readers differ: %s\n", difference.c_str());
        throw std::runtime_error("the readers differ: " + difference);
    }
}

} // namespace
#endif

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
    std::optional<std::string> bytes = fixture::readFile(path);
    if (!bytes)
        throw std::runtime_error("cannot read " + path);
    return std::move(*bytes);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    if (!fixture::writeFile(path, bytes))
        throw std::runtime_error("cannot write " + path);
#ifdef NIMBREL_JET_ORACLE
    compareReaders(path, oracle::Expect::MaybeDamaged);
#endif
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
