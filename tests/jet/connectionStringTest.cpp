// Connection strings: what the template becomes for awkward paths and passwords, that every value reads back
// unchanged, how keys are matched, and that a malformed string is refused without repeating it.
#include "jet/connectionString.h"
#include "jet/jetError.h"

#include <QTest>

Q_DECLARE_METATYPE(std::string)

class ConnectionStringTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs each X_data slot with the slot X. The data slot adds the columns and one row
    // per case, and X reads the current row's values by column name with QFETCH.
    void build_data();
    void build();
    void roundTrip_data();
    void roundTrip();
    void parse_data();
    void parse();
    void malformed_data();
    void malformed();
};

namespace {

// The exact text the builder must produce, with both values put in as given. The rows add any
// quotes themselves, so this helper never quotes. The two-argument QString::arg replaces %1 and %2
// in one pass, so a '%' inside a path is not read as a placeholder.
QString filled(const QString& dataSource, const QString& password) {
    return QString("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=%1; Jet "
                   "OLEDB:Database Password=%2")
        .arg(dataSource, password);
}

} // namespace

// Each row gives the exact string. A value stays bare unless it holds a semicolon or a quote, has
// a blank at either end, or starts with '='. Double quotes are the default, and single quotes are
// used when the value holds double quotes but no apostrophe.
void ConnectionStringTest::build_data() {
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "/site/Vardun.dll"
                           << "1234567890" << filled("/site/Vardun.dll", "1234567890");
    // Blanks in the middle of a path do not need quotes. Only blanks at either end, which a parser
    // trims, force them (see the leading blank row).
    QTest::newRow("blanks inside a path stay unquoted")
        << "/my site/data dir/Vardun.dll"
        << "42" << filled("/my site/data dir/Vardun.dll", "42");
    QTest::newRow("short password") << "/s/Vardun.dll"
                                    << "7" << filled("/s/Vardun.dll", "7");
    QTest::newRow("empty password") << "/s/Vardun.dll"
                                    << "" << filled("/s/Vardun.dll", "");
    // Left bare, the semicolon would end the Data Source entry, so the value is wrapped in double
    // quotes.
    QTest::newRow("semicolon") << "/a;b/Vardun.dll"
                               << "1" << filled("\"/a;b/Vardun.dll\"", "1");
    QTest::newRow("apostrophe") << "/o'neil/V.dll"
                                << "1" << filled("\"/o'neil/V.dll\"", "1");
    // Single quotes let the double quotes inside stay as they are, with nothing doubled.
    QTest::newRow("double quote only: single quotes") << "/say \"hi\"/V.dll"
                                                      << "1" << filled("'/say \"hi\"/V.dll'", "1");
    // With both quote kinds present, double quotes wrap the value and each inner one is doubled:
    // /o'neil "x"/V.dll becomes "/o'neil ""x""/V.dll".
    QTest::newRow("both quotes: doubled double quotes") << "/o'neil \"x\"/V.dll"
                                                        << "1" << filled("\"/o'neil \"\"x\"\"/V.dll\"", "1");
    QTest::newRow("leading blank") << " /s/V.dll"
                                   << "1" << filled("\" /s/V.dll\"", "1");
    QTest::newRow("trailing blank in password") << "/s/V.dll"
                                                << "pw " << filled("/s/V.dll", "\"pw \"");
    QTest::newRow("password with semicolon") << "/s/V.dll"
                                             << "a;b=c" << filled("/s/V.dll", "\"a;b=c\"");
    // A leading '=' is quoted as well. The parse rows read a doubled '=' as an escaped equals
    // sign, and a bare value here would put "==" straight after the key.
    QTest::newRow("password starting with equals") << "/s/V.dll"
                                                   << "=1" << filled("/s/V.dll", "\"=1\"");
}

// The comparison is exact, character for character. toStdString and fromStdString carry the text
// as UTF-8 in both directions.
void ConnectionStringTest::build() {
    QFETCH(QString, dataSource);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(
        QString::fromStdString(jet::buildConnectionString(dataSource.toStdString(), password.toStdString())),
        expected);
}

// No exact text is checked here. Each row only needs parse(build(x)) to give x back, so the values
// aim at every quoting choice and at characters the parser treats specially.
void ConnectionStringTest::roundTrip_data() {
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << "/site/Vardun.dll"
                           << "1234567890";
    QTest::newRow("blanks") << "/my site/Vardun.dll"
                            << "12 34";
    QTest::newRow("semicolons") << "/a;b;/V.dll"
                                << ";";
    QTest::newRow("equals signs") << "/a=b/V.dll"
                                  << "==x";
    // The value holds double quotes but no apostrophe, which takes the single-quote branch.
    QTest::newRow("double quotes") << "\"/q\"/V.dll"
                                   << "\"\"";
    QTest::newRow("apostrophes") << "'/q'/V.dll"
                                 << "'";
    // Both quote kinds, so double quotes wrap the value and the inner ones are doubled.
    QTest::newRow("both quotes") << "/'\"/V.dll"
                                 << "\"'\"";
    // The leading blanks and the trailing tab must survive, although the parser trims unquoted
    // values.
    QTest::newRow("surrounding blanks") << "  /s/V.dll\t"
                                        << " pw ";
    QTest::newRow("only a blank") << "/s/V.dll"
                                  << " ";
    // Letters outside ASCII pass through as UTF-8 bytes, both when building and when parsing.
    QTest::newRow("unicode") << "/Fotky/Žluťoučký kůň/Vardun.dll"
                             << "heslo€";
    // An empty password reads back as empty. That is the same result as a string with no password
    // key at all (see the parse rows).
    QTest::newRow("empty password") << "/s/V.dll"
                                    << "";
}

void ConnectionStringTest::roundTrip() {
    QFETCH(QString, dataSource);
    QFETCH(QString, password);
    const auto params = jet::parseConnectionString(
        jet::buildConnectionString(dataSource.toStdString(), password.toStdString()));
    QCOMPARE(QString::fromStdString(params.dataSource), dataSource);
    QCOMPARE(QString::fromStdString(params.password), password);
}

// Each row gives a hand-written string, and the data source and password it must yield.
void ConnectionStringTest::parse_data() {
    QTest::addColumn<QString>("connectionString");
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<QString>("password");

    // Keys are matched regardless of letter case.
    QTest::newRow("keys in other case") << "DATA SOURCE=/s/V.dll;jet oledb:DATABASE password=pw"
                                        << "/s/V.dll"
                                        << "pw";
    // Blanks and tabs around keys, around '=' and around unquoted values are dropped.
    QTest::newRow("blanks around keys and values")
        << "  Data Source \t=  /s/V.dll  ;   Jet OLEDB:Database Password =  pw  "
        << "/s/V.dll"
        << "pw";
    // A missing password key gives an empty password and is not an error. Only a missing or empty
    // Data Source is refused (see the malformed rows).
    QTest::newRow("no password key") << "Provider=x;Data Source=/s/V.dll"
                                     << "/s/V.dll"
                                     << "";
    // Empty entries between semicolons are skipped.
    QTest::newRow("empty entries") << ";;Data Source=/s/V.dll;;;"
                                   << "/s/V.dll"
                                   << "";
    // Inside double quotes a doubled quote stands for one quote, and ';' is plain text.
    QTest::newRow("quoted with doubled quotes") << "Data Source=\"/a \"\"b\"\";c\""
                                                << "/a \"b\";c"
                                                << "";
    QTest::newRow("single quoted") << "Data Source='/a \"b\"'"
                                   << "/a \"b\""
                                   << "";
    // Blanks may follow a closing quote before the ';'. Any other text there is refused (see the
    // malformed rows).
    QTest::newRow("blanks after a closing quote") << "Data Source=\"/s\"   ;x=y"
                                                  << "/s"
                                                  << "";
    // A key named only "Password" is not the database password. Only the full Jet OLEDB key
    // counts.
    QTest::newRow("other keys ignored") << "Password=user;Data Source=/s/V.dll;Jet OLEDB:Database Password=db"
                                        << "/s/V.dll"
                                        << "db";
    // When a key repeats, its last value wins.
    QTest::newRow("last of a repeated key") << "Data Source=/a;Data Source=/b"
                                            << "/b"
                                            << "";
    // "A==B=1" must parse without error. The doubled '=' belongs to the key, the next single '='
    // ends it, and the unknown key leaves Data Source alone.
    QTest::newRow("escaped equals in a key") << "A==B=1;Data Source=/s"
                                             << "/s"
                                             << "";
}

void ConnectionStringTest::parse() {
    QFETCH(QString, connectionString);
    QFETCH(QString, dataSource);
    QFETCH(QString, password);
    const auto params = jet::parseConnectionString(connectionString.toStdString());
    QCOMPARE(QString::fromStdString(params.dataSource), dataSource);
    QCOMPARE(QString::fromStdString(params.password), password);
}

// Every row holds the marker password "secret99" and a path starting "/s". The check then makes
// sure the error repeats neither.
void ConnectionStringTest::malformed_data() {
    QTest::addColumn<QString>("connectionString");

    QTest::newRow("unterminated double quote") << "Data Source=/s;Jet OLEDB:Database Password=\"secret99";
    QTest::newRow("unterminated single quote") << "Data Source='/s; Jet OLEDB:Database Password=secret99";
    // Text other than blanks directly after a closing quote makes the entry malformed.
    QTest::newRow("text after a quoted value") << "Data Source=\"/s\"x; Jet OLEDB:Database Password=secret99";
    QTest::newRow("entry without equals") << "Data Source=/s; secret99";
    // An entry with '=' but an empty key is refused.
    QTest::newRow("entry without a key") << "Data Source=/s; =secret99";
    QTest::newRow("no data source") << "Provider=x; Jet OLEDB:Database Password=secret99";
    // A Data Source key with an empty value counts as malformed, the same as having no key at all.
    QTest::newRow("empty data source") << "Data Source=; Jet OLEDB:Database Password=secret99";
    QTest::newRow("empty string") << "";
}

// Parsing must throw a jet::Error. If it returns, QFAIL fails the row. Any other exception type
// escapes to Qt Test, which fails the row too.
void ConnectionStringTest::malformed() {
    QFETCH(QString, connectionString);
    try {
        jet::parseConnectionString(connectionString.toStdString());
        QFAIL("parsed a malformed connection string");
    } catch (const jet::Error& e) {
        const QString text = QString::fromUtf8(e.what());
        // The message must open with the generic prefix and hold neither the password nor any
        // piece of the path. That way a log never shows what the user typed.
        QVERIFY2(text.startsWith("The connection string"), qPrintable(text));
        QVERIFY2(!text.contains("secret99"), qPrintable(text));
        QVERIFY2(!text.contains("/s"), qPrintable(text));
    }
}

// A main without a QApplication is enough, since these tests need no event loop.
QTEST_APPLESS_MAIN(ConnectionStringTest)
#include "connectionStringTest.moc"
