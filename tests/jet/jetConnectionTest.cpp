// Opening a connection on the files a user may point the tool at: good ones with and without a password,
// encrypted pages, wrong passwords, missing, cut-off, foreign and ACE files, and a hostile libmdb
// environment. Every refusal is one of Jet's texts and never shows the password.
#include "jet/jetConnection.h"
#include "fixture.h"
#include "jet/connectionString.h"
#include "jet/jetError.h"
#include "jet/jetQuery.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#ifndef _WIN32
#include "support/asNobody.h"

#include <sys/stat.h>
#endif

namespace {

// Several kinds of file are written with this password. Every refusal is then checked not to
// contain it.
constexpr const char* kPassword = "1234567890";

// Opens a connection on the file with the password; the error text, or empty text when it opened.
std::string openError(jet::Connection& connection, const std::string& file, const std::string& password) {
    connection.setConnectionString(jet::buildConnectionString(file, password));
    try {
        connection.open();
        return {};
    } catch (const jet::Error& e) {
        return e.what();
    }
}

// A page key of 0 is the default. Only the "encrypted" kinds pass a non-zero one.
jetwrite::Options withPassword(const std::string& password, std::uint32_t pageKey = 0) {
    jetwrite::Options options;
    options.password = password;
    options.pageKey = pageKey;
    return options;
}

// The change applies to the whole process and stays after the test ends. It overwrites any value
// already set.
void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The file of the kind asked for, in `dir`: good ones, damaged and foreign ones, and names of nothing.
std::string makeFile(const fixture::TempDir& dir, const std::string& kind) {
    const std::string file = dir / (kind + ".mdb");
    const auto photos = jetfixture::photoTable(3);
    // The file is rewritten through writeBytes, so libmdb also reads the shortened file, expecting
    // it may be damaged.
    const auto cutTo = [&](std::size_t size) {
        std::string bytes = jetfixture::readBytes(file);
        bytes.resize(size);
        jetfixture::writeBytes(file, bytes);
    };
    if (kind == "password") {
        jetfixture::write(file, {photos}, withPassword(kPassword));
    } else if (kind == "letters") {
        jetfixture::write(file, {photos}, withPassword("Secret"));
    } else if (kind == "none") {
        jetfixture::write(file, {photos});
    } else if (kind == "encrypted") {
        // The empty password with pages under a non-zero key is the "encrypted" kind. The case
        // list opens it with the password "x", since a file without a password accepts any
        // password.
        jetfixture::write(file, {photos}, withPassword("", 0x5EC0DE42));
    } else if (kind == "encryptedPassword") {
        jetfixture::write(file, {photos}, withPassword(kPassword, 0x0BADF00D));
    } else if (kind == "blanks") {
        // The spaces in the directory names reach the connection string unquoted, as the builder
        // leaves inner blanks bare.
        REQUIRE(fixture::makePath(dir / "my site/data dir"));
        const std::string spaced = dir / "my site/data dir/Vardun.dll";
        jetfixture::write(spaced, {photos}, withPassword(kPassword));
        return spaced;
    } else if (kind == "missing") {
        return dir / "nothing here.dll";
    } else if (kind == "missingDirectory") {
        return dir / "no such dir/Vardun.dll";
    } else if (kind == "directory") {
        // A directory is created under the .mdb name, so the path exists but is not a file.
        REQUIRE(fixture::makePath(file));
    } else if (kind == "cutAtPage" || kind == "cutInsidePage" || kind == "headerPageOnly") {
        // Enough rows for several data pages, so the cut takes rows away.
        jetfixture::write(file, {jetfixture::photoTable(2000)});
        const std::size_t size = jetfixture::readBytes(file).size();
        if (kind == "cutAtPage")
            cutTo(size / jetfixture::kPageSize / 2 * jetfixture::kPageSize);
        else if (kind == "cutInsidePage")
            cutTo(size - 100);
        else
            cutTo(jetfixture::kPageSize);
    } else if (kind == "random") {
        // A fixed seed makes the bytes the same on every run, so a failure can be repeated.
        std::mt19937 generator(20240501);
        std::string bytes(65536, '\0');
        for (char& c : bytes)
            c = char(generator());
        jetfixture::writeBytes(file, bytes);
    } else if (kind == "randomAfterSignature") {
        jetfixture::write(file, {photos});
        std::string bytes = jetfixture::readBytes(file);
        std::mt19937 generator(7);
        // The first two pages stay as written, and every byte from 2 * kPageSize on is replaced.
        for (std::size_t i = 2 * jetfixture::kPageSize; i < bytes.size(); ++i)
            bytes[i] = char(generator());
        jetfixture::writeBytes(file, bytes);
    } else if (kind == "zeros") {
        jetfixture::writeBytes(file, std::string(65536, '\0'));
    } else if (kind == "zeroPage") {
        jetfixture::writeBytes(file, std::string(jetfixture::kPageSize, '\0'));
    } else if (kind == "empty") {
        jetfixture::writeBytes(file, "");
    } else if (kind == "text") {
        jetfixture::writeBytes(file, "Provider=Microsoft.Jet.OLEDB.4.0\n");
    } else if (kind == "ace" || kind == "aceVersion") {
        jetfixture::write(file, {photos});
        std::string bytes = jetfixture::readBytes(file);
        // "ace" also writes the ACE signature text over 15 bytes from offset 4. Both kinds set the
        // version byte at 0x14, the byte makeJet3Header sets to 0.
        if (kind == "ace")
            bytes.replace(4, 15, "Standard ACE DB");
        bytes[0x14] = 3;
        jetfixture::writeBytes(file, bytes);
    } else if (kind == "jet3") {
        jetfixture::write(file, {photos});
        // Rewrites page 0 as a Jet 3 header carrying "secret3", while every later page stays Jet
        // 4.
        jetfixture::makeJet3Header(file, "secret3");
    }
    return file;
}

} // namespace

// First: libmdb, the oracle, reads MDBOPTS once, at its first call in the process.
TEST_CASE("the reader takes nothing from libmdb's environment") {
    fixture::TempDir dir;
    // A table and column named with letters outside ASCII: libmdb converts column names with MDBICONV.
    jetwrite::Table table;
    table.name = "Údaje";
    // The names use letters outside ASCII, which libmdb would convert according to MDBICONV.
    table.columns = {{"Název", jetwrite::ColumnType::Text, 50}};
    table.rows = {{"Žluťoučký kůň"}};
    REQUIRE(fixture::makePath(dir / "env/elsewhere"));
    REQUIRE(fixture::makePath(dir / "env/cwd"));
    const std::string file = dir / "env/elsewhere/Vardun.dll";
    jetfixture::write(file, {table});

    // Sets four libmdb variables, each of which would change what libmdb opens or how it decodes
    // text. It is called again before the second open.
    const auto hostile = [&] {
        // The leading ':' gives MDBPATH an empty first entry, followed by the directory that holds
        // the real file.
        setEnvironment("MDBPATH", ":" + dir / "env/elsewhere");
        setEnvironment("MDBICONV", "ISO-8859-1");
        setEnvironment("MDB_JET3_CHARSET", "CP1250");
        setEnvironment("MDBOPTS", "debug_all");
    };
    const std::filesystem::path cwd = std::filesystem::current_path();
    const std::string inside = dir / "env/cwd";
    // Building the path from a u8string reads the bytes as UTF-8 on every platform, whereas a
    // plain std::string would be taken in the native narrow encoding.
    std::filesystem::current_path(std::filesystem::path(std::u8string(inside.begin(), inside.end())));
    hostile();
    jet::Connection connection;
    // libmdb would search MDBPATH (looping on its empty entry) and open the other file of that name.
    const std::string relativeError = openError(connection, "Vardun.dll", "");
    // The working directory is restored before checking, so later tests run in the directory they
    // started in.
    std::filesystem::current_path(cwd);
    CHECK(relativeError == "Could not find file 'Vardun.dll'");

    hostile();
    // Queries on a connection that did not open would prove nothing, so the test stops here if it
    // fails.
    REQUIRE(openError(connection, file, "") == "");
    jet::Query query("tFoto", connection);
    // The table is named in lower case and the column in upper case. Matching ignores case for
    // letters outside ASCII too, and the value must come back unchanged despite MDBICONV.
    query.setSql("SELECT * FROM údaje");
    try {
        query.open();
        CHECK(query.recordCount() == 1);
        CHECK(query.fieldAsString("NÁZEV") == "Žluťoučký kůň");
    } catch (const jet::Error& e) {
        FAIL(e.what());
    }
}

TEST_CASE("opening a connection: good files open, every other one is refused in Jet's words") {
    const std::string notFound = "Could not find file '%1'";
    const std::string unrecognized = "Unrecognized database format '%1'";
    const std::string wrongPassword = "Not a valid password";
    const struct {
        const char* name;
        const char* kind;
        std::string password;
        std::string error; // %1: the path; empty: it opens
        int rows;          // tFoto's records when it opens
    } cases[] = {
        {"right password", "password", kPassword, "", 3},
        {"wrong password", "password", "1234567891", wrongPassword, 0},
        {"password cut short", "password", "123456789", wrongPassword, 0},
        {"no password given", "password", "", wrongPassword, 0},
        {"password in other case", "letters", "secret", wrongPassword, 0},
        {"password in its case", "letters", "Secret", "", 3},
        {"no password, none given", "none", "", "", 3},
        {"no password, one given", "none", kPassword, "", 3},
        {"encrypted pages", "encrypted", "x", "", 3},
        {"encrypted pages and password", "encryptedPassword", kPassword, "", 3},
        {"encrypted pages, wrong password", "encryptedPassword", "0", wrongPassword, 0},
        {"path with blanks", "blanks", kPassword, "", 3},
        {"missing file", "missing", kPassword, notFound, 0},
        {"missing directory", "missingDirectory", kPassword, notFound, 0},
        {"a directory", "directory", kPassword, unrecognized, 0},
        {"truncated at a page", "cutAtPage", "", unrecognized, 0},
        {"truncated inside a page", "cutInsidePage", "", unrecognized, 0},
        {"header page alone", "headerPageOnly", "", unrecognized, 0},
        {"random bytes", "random", "", unrecognized, 0},
        {"random bytes after a good header", "randomAfterSignature", "", unrecognized, 0},
        {"all zero", "zeros", "", unrecognized, 0},
        {"one zero page", "zeroPage", "", unrecognized, 0},
        {"empty file", "empty", "", unrecognized, 0},
        {"text file", "text", "", unrecognized, 0},
        {"ACE header", "ace", "", unrecognized, 0},
        {"ACE version byte", "aceVersion", "", unrecognized, 0},
        {"Jet 3 header, wrong password", "jet3", "Secret3", wrongPassword, 0},
        // The password is taken from the Jet 3 field; the Jet 4 pages behind it are then not a Jet 3
        // database.
        {"Jet 3 header over Jet 4 pages", "jet3", "secret3", unrecognized, 0},
    };
    fixture::TempDir dir;
    // doctest runs the case body once per subcase, so every subcase gets a fresh TempDir and
    // writes its own file.
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            const std::string file = makeFile(dir, c.kind);
            jet::Connection connection;
            const std::string actual = openError(connection, file, c.password);
            std::string expected = c.error;
            // The placeholder becomes the full path. For example, the missing file expects "Could
            // not find file '<dir>/nothing here.dll'".
            if (const auto at = expected.find("%1"); at != std::string::npos)
                expected.replace(at, 2, file);
            CHECK(actual == expected);
            // No known password may appear in any error. An empty password is skipped because
            // every text contains the empty string.
            for (const std::string& secret :
                 {c.password, std::string(kPassword), std::string("Secret"), std::string("secret3")})
                CHECK_MESSAGE((secret.empty() || !contains(actual, secret)), actual);
            // The error must not repeat the connection string, whose provider name contains
            // "OLEDB".
            CHECK_MESSAGE(!contains(actual, "OLEDB"), actual);
            // The connection must report itself open exactly when no error was expected.
            CHECK(connection.connected() == c.error.empty());
            if (!c.error.empty())
                continue;

            jet::Query query("tFoto", connection);
            query.setSql("SELECT * FROM tFoto");
            try {
                query.open();
                CHECK(query.recordCount() == c.rows);
                // Moves to the last row. With 3 rows the last fFoto is "pic3", since photoTable
                // names row i "pic<i+1>".
                for (int i = 1; i < c.rows; ++i)
                    query.next();
                CHECK(query.fieldAsString("fFoto") == "pic" + std::to_string(c.rows));
            } catch (const jet::Error& e) {
                FAIL(e.what());
            }
        }
    }
}

#ifndef _WIN32
// A database the tool's user may not read is not called damaged: the error says it is a matter of
// permission.
TEST_CASE("a file the tool's user may not read is refused as such") {
    fixture::TempDir dir;
    const std::string file = dir / "unreadable.mdb";
    jetfixture::write(file, {jetfixture::photoTable(1)}, withPassword(kPassword));
    // Mode 0 takes every permission from the owner. A user who is not root can then not read the
    // file.
    REQUIRE(::chmod(file.c_str(), 0) == 0);
    std::string actual;
    {
        // Runs as another user, since root reads the file despite its mode. The identity returns
        // when this block ends.
        AsNobody nobody;
        if (!nobody.active()) {
            MESSAGE("skipped: running as root without the right to take another user's ids");
            return;
        }
        jet::Connection connection;
        actual = openError(connection, file, kPassword);
        CHECK(!connection.connected());
    }
    ::chmod(file.c_str(), 0600);
    CHECK(actual == "Cannot open the file '" + file +
                        "': Permission denied (the user the tool runs as needs permission to read it)");
}
#endif

TEST_CASE("a connection opens and closes again and again") {
    fixture::TempDir dir;
    const std::string file = dir / "openClose.mdb";
    jetfixture::write(file, {jetfixture::photoTable(1)}, withPassword(kPassword));

    jet::Connection connection;
    connection.close(); // never opened: nothing happens
    CHECK(!connection.connected());
    REQUIRE(openError(connection, file, kPassword) == "");
    // A second open keeps the open file; the changed string counts from the next open on.
    connection.setConnectionString(jet::buildConnectionString(file, "wrong"));
    // A second open on an open connection neither throws nor rereads the string, so the wrong
    // password goes unnoticed here.
    connection.open();
    CHECK(connection.connected());
    connection.close();
    // Closing twice is harmless.
    connection.close();
    CHECK(!connection.connected());
    // After a close, the changed string applies, and the wrong password is refused.
    CHECK(openError(connection, file, "wrong") == "Not a valid password");
    CHECK(!connection.connected());
    CHECK(openError(connection, file, kPassword) == "");
    CHECK(connection.connected());
}

// The user tables in catalog order, none of Jet's own; nothing once closed.
TEST_CASE("the table names are the user's tables") {
    fixture::TempDir dir;
    const std::string file = dir / "tables.mdb";
    jetwrite::Table empty;
    empty.name = "Údaje";
    empty.columns = {{"Číslo", jetwrite::ColumnType::Long}};
    jetfixture::write(file, {jetfixture::photoTable(1), empty});

    jet::Connection connection;
    // A connection that never opened lists no tables.
    CHECK(connection.tableNames().empty());
    REQUIRE(openError(connection, file, "") == "");
    // The order is the order the tables were written in, and Jet's own system tables are left out.
    CHECK(connection.tableNames() == std::vector<std::string>{"tFoto", "Údaje"});
    connection.close();
    CHECK(connection.tableNames().empty());
}
