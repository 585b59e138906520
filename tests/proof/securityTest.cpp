// What a hostile or broken data folder cannot make the tool do: show the database password (in the log, an
// error box, or anything the process writes), or touch a file outside the picture directory through the
// names the database holds. Run through nimbrelAutorun installed in the folder, so every byte the process
// writes is seen; a tree of files above and beside the folder shows anything touched outside it.
#include "siteBuilder.h"
#include "support/listCompare.h"
#include "support/siteCensus.h"
#include "toolRun.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

// Page size the damage helpers work in: page n of the database file is taken to span bytes n*4096
// up to (n+1)*4096.
constexpr const char* kPassword = "4000000123";      // the database's
constexpr const char* kWrongPassword = "3999999877"; // a setting that does not match it
constexpr std::size_t kPage = 4096;

// Damage done to a database file after it was written.
void overwrite(const std::string& path, std::size_t from, std::size_t to, char byte) {
    // Opened for reading and writing so the bytes outside [from, to) keep their values; with
    // std::ios::out alone the stream would empty the file first.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(from));
    const std::string bytes(to - from, byte);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// The page that holds `text` (short ASCII text is stored one byte a character), zeroed.
void zeroPageHolding(const std::string& path, const std::string& text) {
    // Only the first occurrence counts, and rounding it down to a page start picks its whole page:
    // text at byte 9000 zeroes bytes 8192 up to 12288.
    const std::size_t at = readFile(path).find(text);
    // A text missing from the file fails the test with the text as the message, before any byte is
    // touched.
    QVERIFY2(at != std::string::npos, text.c_str());
    overwrite(path, at / kPage * kPage, at / kPage * kPage + kPage, '\0');
}

// Replaces every byte from `from` to the end with a fixed pseudo-random sequence, so each run
// damages the database the same way and its size stays the same.
void garble(const std::string& path, std::size_t from) {
    std::string bytes = readFile(path);
    std::uint32_t state = 12345;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Takes the top eight bits of the state, since the low bits of this recurrence repeat with
        // short periods.
        bytes[i] = char(state >> 24);
    }
    // Rewrites the whole file; only the bytes from `from` on differ from what was read.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

// Every entry below dir, except what lies in the picture directories of `site`, with a hash of its content.
std::map<std::string, std::size_t> outsideTree(const std::string& dir, const std::string& site) {
    std::map<std::string, std::size_t> tree;
    // The iterator does not follow links to directories, so such a link is recorded as a link and
    // its target is not walked.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        // An exact string match against the paths the iterator builds from dir, so `site` must be
        // spelled the same way; the three picture directories are left out, themselves and
        // everything below them.
        if (path == site + "/Foto" || path == site + "/FotoNew" || path == site + "/Foto-Old") {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = fs::relative(it->path(), dir).string();
        // Links are recorded by their target text, so retargeting one shows; directories only by
        // presence, since their entries are recorded on their own; files by a content hash, so a
        // change of times or mode alone does not show.
        if (it->is_symlink())
            tree[name] = std::hash<std::string>{}("link:" + fs::read_symlink(it->path()).string());
        else if (it->is_directory())
            tree[name] = 0;
        else
            tree[name] = std::hash<std::string>{}(readFile(path));
    }
    return tree;
}

// Lists what is gone or changed in `before`'s name order, then what is new; an empty list means
// the two trees match.
QStringList differences(const std::map<std::string, std::size_t>& before,
                        const std::map<std::string, std::size_t>& after) {
    QStringList changes;
    for (const auto& [name, hash] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            changes << QStringLiteral("gone: %1").arg(QString::fromStdString(name));
        else if (it->second != hash)
            changes << QStringLiteral("changed: %1").arg(QString::fromStdString(name));
    }
    for (const auto& [name, hash] : after)
        if (before.count(name) == 0)
            changes << QStringLiteral("new: %1").arg(QString::fromStdString(name));
    return changes;
}

// The named column becomes a memo column only when the name is longer than its size; names that
// fit keep their text column, and other columns are left as they are.
void longNamesInMemo(jetwrite::Table& table, const std::string& column, qsizetype length) {
    for (jetwrite::Column& c : table.columns)
        if (c.name == column && length > c.size)
            c.type = jetwrite::ColumnType::Memo;
}

// Lines of the log as autorun prints them; each one must start with its time stamp.
} // namespace

class SecurityTest : public QObject {
    Q_OBJECT
private slots:
    void passwordNeverShows_data();
    void passwordNeverShows();
    void hostileNamesStayInsideThePictureDirectory_data();
    void hostileNamesStayInsideThePictureDirectory();
    void longestNameThatFitsStillMoves();
};

// Each row gives the password setting, the damage done to the database after it is written, and
// the expected exit code; -1 leaves the exit code unchecked. A damage other than the three
// keywords is a text whose page gets zeroed.
void SecurityTest::passwordNeverShows_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("good run") << kPassword << "" << 0;
    QTest::newRow("wrong password") << kWrongPassword << "" << 2;
    QTest::newRow("setting with a letter in it") << QString(kPassword) + "x"
                                                 << "" << 2;
    // "truncate" keeps only the first 4096 bytes; "catalog" zeroes the third page, bytes 8192 up
    // to 12288.
    QTest::newRow("database cut after its header page") << kPassword << "truncate" << 2;
    QTest::newRow("database with the catalog page zeroed") << kPassword << "catalog" << 2;
    QTest::newRow("database garbled after its header page") << kPassword << "garble" << -1;
    QTest::newRow("database with the picture rows' page zeroed") << kPassword << "Picture 1" << -1;
    QTest::newRow("database with the main user's page zeroed: fails during the run")
        << kPassword << "logo.gif" << 1;
}

void SecurityTest::passwordNeverShows() {
    QFETCH(QString, setting);
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    // The site is a subdirectory so that the output files runTool writes beside it also land in
    // the temporary directory and go with it.
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/site";
    site::SiteBuilder site(root);
    // Two picture rows and one user row, always under the real password, whatever setting the row
    // gives.
    site.writeDatabase(
        {site::SiteBuilder::fotoTable({"a", "b"}), site::SiteBuilder::userTable({{"logo.gif", "area.jpg"}})},
        kPassword);
    site.writeSettings(setting.toStdString());
    // Files for every name the rows hold, plus x.jpg, which no row names.
    for (const char* name : {"a.jpg", "aB.jpg", "b.jpg", "logo.gif", "area.jpg", "x.jpg"})
        site.writeFile(std::string("Foto/") + name, site::SiteBuilder::contentFor(name));
    const std::string db = site.databasePath();
    // The damage comes after the database is written and before the run, so the tool reads the
    // damaged file.
    if (damage == "truncate")
        fs::resize_file(db, kPage);
    else if (damage == "catalog")
        overwrite(db, 2 * kPage, 3 * kPage, '\0');
    else if (damage == "garble")
        garble(db, kPage);
    else if (!damage.isEmpty())
        zeroPageHolding(db, damage.toStdString());

    ToolRun run;
    runTool(root, run);
    // A run ended by a signal or by the timeout fails every row, the rows with an unchecked exit
    // code included.
    QVERIFY2(run.process.exited(), run.process.describe().c_str());
    if (exitCode >= 0)
        QVERIFY2(run.process.exitCode() == exitCode, qPrintable(run.out + run.err));
    // The row's own setting is checked as well, so the password with a letter after it may not
    // show either; contains() matches anywhere in the text.
    for (const QString& secret : {QString(kPassword), QString(kWrongPassword), setting}) {
        QVERIFY2(!run.out.contains(secret), qPrintable(QStringLiteral("in the output:\n") + run.out));
        QVERIFY2(!run.err.contains(secret), qPrintable(QStringLiteral("in the error output:\n") + run.err));
    }
    // Nor in any file of the folder but the setting itself: nothing the web site serves may hold it.
    for (const auto& [name, bytes] : site::readTree(root))
        if (name != "Tools/Nimbrel.ini")
            QVERIFY2(bytes.find(kPassword) == std::string::npos, name.c_str());
}

void SecurityTest::hostileNamesStayInsideThePictureDirectory_data() {
    QTest::addColumn<QByteArray>("picture"); // "@" stands for the directory above the folder
    QTest::addColumn<QByteArray>("logo");
    QTest::newRow("parent directory") << QByteArray("../x") << QByteArray("../x.jpg");
    QTest::newRow("two levels up") << QByteArray("../../above") << QByteArray("../../beside/logo.gif");
    QTest::newRow("into the tree beside")
        << QByteArray("../../beside/secret") << QByteArray("../../beside/secret.jpg");
    QTest::newRow("the settings file as the logo")
        << QByteArray("../Tools/t") << QByteArray("../Tools/Nimbrel.ini");
    QTest::newRow("absolute paths") << QByteArray("@/above") << QByteArray("@/beside/logo.gif");
    QTest::newRow("subdirectory") << QByteArray("sub/in") << QByteArray("sub/in.jpg");
    QTest::newRow("dot dot") << QByteArray("..") << QByteArray("..");
    QTest::newRow("dot") << QByteArray(".") << QByteArray(".");
    QTest::newRow("backslashes") << QByteArray("..\\x") << QByteArray("..\\x.jpg");
    QTest::newRow("longest a text column holds") << QByteArray(255, 'n') << QByteArray(255, 'n');
    QTest::newRow("very long") << QByteArray(5000, 'n') << QByteArray(5000, 'n') + ".jpg";
    QTest::newRow("line break forging a log line")
        << QByteArray("q\n12:00:00 - Copy successful !") << QByteArray("q\n12:00:00 - Copy logo from: x");
    QTest::newRow("NUL cutting the name short")
        << QByteArray("../x\0", 5) << QByteArray("../Tools/Nimbrel.ini\0.gif", 25);
}

void SecurityTest::hostileNamesStayInsideThePictureDirectory() {
    QFETCH(QByteArray, picture);
    QFETCH(QByteArray, logo);
    QTemporaryDir tmp;
    const std::string top = tmp.path().toStdString();
    const std::string root = top + "/site";
    // Every "@" becomes the temporary directory's path, so these rows hold absolute paths outside
    // the site.
    picture.replace("@", QByteArray::fromStdString(top));
    logo.replace("@", QByteArray::fromStdString(top));

    site::SiteBuilder site(root);
    // Writes a target given relative to the top directory, creating its parent directories first.
    auto file = [&](const std::string& relative) {
        fs::create_directories(fs::path(top + "/" + relative).parent_path());
        std::ofstream(top + "/" + relative, std::ios::binary) << site::SiteBuilder::contentFor(relative);
    };
    // What the names aim at: beside and above the folder, in its tool directory, below Foto.
    for (const char* name :
         {"above", "above.jpg", "aboveB.jpg", "beside/secret.jpg", "beside/secretB.jpg", "beside/logo.gif",
          "site/x", "site/x.jpg", "site/xB.jpg", "site/Tools/t.jpg", "site/Tools/tB.jpg", "site/Foto/ok.jpg",
          "site/Foto/okB.jpg", "site/Foto/sub/in.jpg", "site/Foto/sub/inB.jpg", "site/Foto/area.jpg",
          "site/Foto/q.jpg"})
        file(name);
    // "ok" is an ordinary second row beside the hostile one; the census below is given both.
    jetwrite::Table fotos = site::SiteBuilder::fotoTable({picture.toStdString(), "ok"});
    jetwrite::Table users = site::SiteBuilder::userTable({{logo.toStdString(), "area.jpg"}});
    // Names longer than a text column holds come in memo columns, which are read as text all the same.
    longNamesInMemo(fotos, "fFoto", picture.size());
    longNamesInMemo(users, "uLogo", logo.size());
    // A name the writer cannot store skips the row, so the row neither passes nor fails without
    // the tool having seen that name.
    try {
        site.writeDatabase({fotos, users}, kPassword);
    } catch (const jetwrite::WriteError& error) {
        QSKIP(qPrintable(QStringLiteral("the database writer cannot store this name: ") + error.what()));
    }
    site.writeSettings(kPassword);
    // Installed before the snapshot, so runTool's own install replaces it with the same bytes and
    // Tools/ does not show as changed; runTool also removes its output files beside the site, so
    // they do not show as new.
    fs::copy_file(NIMBREL_AUTORUN_PATH, root + "/Tools/nimbrelAutorun");
    const auto before = outsideTree(top, root);
    // Built before the run; finished() afterwards returns the problems it finds, and there must be
    // none.
    const SiteCensus census(root, {picture.toStdString(), "ok"}, logo.toStdString(), "area.jpg");

    ToolRun run;
    runTool(root, run);
    QVERIFY2(run.process.exited() && run.process.exitCode() == 0,
             qPrintable(QString::fromStdString(run.process.describe()) + "\n" + run.out + run.err));
    const QStringList changed = differences(before, outsideTree(top, root));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    const QStringList problems = census.finished();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n')) + "\n" + run.out));
    // logLines() keeps only lines starting with "log: " and cuts that prefix off; each remaining
    // line must then begin with hh:mm:ss followed by " - ".
    static const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d - "));
    for (const QString& line : run.logLines())
        QVERIFY2(stamped.match(line).hasMatch(),
                 qPrintable(QStringLiteral("a log line without its time: ") + line));
}

void SecurityTest::longestNameThatFitsStillMoves() {
    // 251 bytes: the small picture's name takes the 255 a directory entry allows, the big one's cannot exist.
    const std::string name(251, 'n');
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/site";
    site::SiteBuilder site(root);
    // The user row holds two empty names, and the census below is given empty names to match.
    site.writeDatabase({site::SiteBuilder::fotoTable({name, "ok"}), site::SiteBuilder::userTable({{"", ""}})},
                       kPassword);
    site.writeSettings(kPassword);
    // name + ".jpg" is exactly 255 bytes; ok.jpg and okB.jpg are written for the ordinary row,
    // while the long name gets only its .jpg file.
    for (const std::string& file : {name + ".jpg", std::string("ok.jpg"), std::string("okB.jpg")})
        site.writeFile("Foto/" + file, site::SiteBuilder::contentFor(file));
    const SiteCensus census(root, {name, "ok"}, "", "");

    ToolRun run;
    runTool(root, run);
    QVERIFY2(run.process.exited() && run.process.exitCode() == 0, qPrintable(run.out + run.err));
    const QStringList problems = census.finished();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n')) + "\n" + run.out));
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(SecurityTest)
#include "securityTest.moc"
