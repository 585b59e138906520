// The database layer on Linux and Windows alike, on files jetwrite makes: a password-protected, encrypted
// Jet 4 file in a folder whose name goes beyond ASCII is opened and its picture and user tables read,
// names beyond ASCII and NULLs included, column names matched in any letter case; a wrong password, a
// missing file, a file that is no database and a directory each refused with their texts.
#include "jet/connectionString.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"
#include "jet/jetQuery.h"
#include "jetWriter.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fixture::pathOf;

std::vector<jetwrite::Table> siteTables() {
    jetwrite::Table foto;
    foto.name = "tFoto";
    foto.columns = {{"fId", jetwrite::ColumnType::Long}, {"fFoto", jetwrite::ColumnType::Text, 50}};
    foto.rows = {{"1", "Car0001"}, {"2", "pole-léto"}, {"3", std::nullopt}, {"4", "Žluťoučký kůň"}};
    foto.deletedRows = {1};
    foto.rows.insert(foto.rows.begin() + 1, jetwrite::Row{"9", "deleted"});
    jetwrite::Table user;
    user.name = "tUser";
    user.columns = {{"uId", jetwrite::ColumnType::Long},
                    {"uLogo", jetwrite::ColumnType::Text, 100},
                    {"uArea", jetwrite::ColumnType::Memo},
                    {"sMain", jetwrite::ColumnType::YesNo}};
    user.rows = {{"1", "logo.png", std::string(3000, 'a'), "yes"}, {"2", "other.png", "b", "no"}};
    return {foto, user};
}

// The name of a folder with Czech letters, made in `base`; throws when it cannot be made.
std::string czechFolder(const fixture::TempDir& base) {
    const std::string path = base / "Žluťoučký";
    if (!fixture::makeDir(path))
        throw std::runtime_error("cannot make " + path);
    return path;
}

// A site's Vardun.dll written with `options` in a folder whose name holds Czech letters, removed at the end.
// jetwrite names its file through the C library, which on Windows takes no UTF-8: the file is written under
// a plain name, then moved in.
struct Site {
    explicit Site(const jetwrite::Options& options) {
        const std::string plain = base / "site.mdb";
        jetwrite::writeDatabase(plain, siteTables(), options);
        fs::rename(pathOf(plain), pathOf(db));
    }
    fixture::TempDir base;
    fixture::TempDir folder{czechFolder(base)};
    const std::string db = folder / "Vardun.dll";
};

std::vector<std::vector<std::string>> rows(jet::Connection& connection, const std::string& sql,
                                           const std::vector<std::string>& columns) {
    jet::Query query("q", connection);
    query.setSql(sql);
    query.open();
    std::vector<std::vector<std::string>> out;
    for (query.first(); !query.eof(); query.next()) {
        std::vector<std::string> row;
        for (const std::string& column : columns)
            row.push_back(query.fieldAsString(column));
        out.push_back(row);
    }
    return out;
}

// What opening the file says; a refused password is told by its type, marked "(refused)".
std::string refusal(const std::string& path, const std::string& password) {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(path, password));
    try {
        connection.open();
    } catch (const jet::PasswordRefused& e) {
        return std::string(e.what()) + " (refused)";
    } catch (const jet::Error& e) {
        return e.what();
    }
    return "opened";
}

} // namespace

TEST_CASE("an encrypted, password-protected file is read whole") {
    jetwrite::Options options;
    options.password = "1234567890";
    options.pageKey = 0x5A17C0DE;
    const Site site(options);
    const std::string& db = site.db;

    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(db, "1234567890"));
    connection.open();
    CHECK(connection.tableNames() == std::vector<std::string>{"tFoto", "tUser"});

    const std::vector<std::vector<std::string>> expectedFoto = {
        {"1", "Car0001"}, {"2", "pole-léto"}, {"3", ""}, {"4", "Žluťoučký kůň"}};
    CHECK(rows(connection, "SELECT * FROM tFoto", {"FID", "ffoto"}) == expectedFoto);
    const std::vector<std::vector<std::string>> expectedMain = {{"logo.png", std::string(3000, 'a'), "-1"}};
    CHECK(rows(connection, "select * from [TUSER] where sMain=-1", {"uLogo", "uArea", "sMain"}) ==
          expectedMain);
}

TEST_CASE("refusals keep their texts") {
    jetwrite::Options options;
    options.password = "1234567890";
    const Site site(options);
    const std::string& db = site.db;
    const fixture::TempDir& folder = site.folder;
    CHECK(refusal(db, "1234567890") == "opened");
    CHECK(refusal(db, "1234567891") == "Not a valid password (refused)");

    const std::string missing = folder / "none.mdb";
    CHECK(refusal(missing, "") == "Could not find file '" + missing + "'");

    const std::string text = folder / "notes.txt";
    REQUIRE(fixture::writeFile(text, std::string(8192, 'x')));
    CHECK(refusal(text, "") == "Unrecognized database format '" + text + "'");

    const std::string directory = folder / "Foto";
    REQUIRE(fixture::makeDir(directory));
    CHECK(refusal(directory, "") == "Unrecognized database format '" + directory + "'");
}
