// Folding and normalising names: ASCII and non-ASCII letters, the characters whose folding or normalisation
// is not a plain lower-casing (final sigma, Kelvin and Ångström signs, Hangul), names spelt decomposed as Mac
// folders hold them, and bytes that are not UTF-8; then the ASCII helpers the parsers share.
#include "caseFold.h"

#include <QTest>

class CaseFoldTest : public QObject {
    Q_OBJECT

private slots:
    void foldCase_data();
    void foldCase();
    void toNfc_data();
    void toNfc();
    void equalFolded_data();
    void equalFolded();
    void asciiHelpers();
};

namespace {

std::string_view view(const QByteArray& b) {
    return std::string_view(b.constData(), std::size_t(b.size()));
}

QByteArray bytes(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

QByteArray nfd(const QByteArray& utf8) {
    return QString::fromUtf8(utf8).normalized(QString::NormalizationForm_D).toUtf8();
}

} // namespace

void CaseFoldTest::foldCase_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("ASCII picture name") << QByteArray("Car0001234B.JPG") << QByteArray("car0001234b.jpg");
    QTest::newRow("ASCII around the letters") << QByteArray("@AZ[`az{ 09") << QByteArray("@az[`az{ 09");
    QTest::newRow("Czech capitals") << QByteArray("ŘEPA.jpg") << QByteArray("řepa.jpg");
    QTest::newRow("column name with an accent") << QByteArray("ÚDAJE") << QByteArray("údaje");
    QTest::newRow("decomposed accent comes out precomposed") << QByteArray("U\xCC\x81"
                                                                           "DAJE")
                                                             << QByteArray("údaje");
    QTest::newRow("Cyrillic") << QByteArray("ЁЖИК") << QByteArray("ёжик");
    QTest::newRow("final sigma folds like sigma") << QByteArray("ΣΊΣΥΦΟΣ ς") << QByteArray("σίσυφοσ σ");
    QTest::newRow("Kelvin sign") << QByteArray("\xE2\x84\xAA") << QByteArray("k");
    QTest::newRow("Ångström sign") << QByteArray("\xE2\x84\xAB") << QByteArray("å");
    QTest::newRow("Hangul jamo compose")
        << QByteArray("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB") << QByteArray("한");
    QTest::newRow("byte order mark kept") << QByteArray("\xEF\xBB\xBF"
                                                        "A.jpg")
                                          << QByteArray("\xEF\xBB\xBF"
                                                        "a.jpg");
    QTest::newRow("not UTF-8: unchanged, ASCII letters too")
        << QByteArray("FOTO\xE9.JPG") << QByteArray("FOTO\xE9.JPG");
    QTest::newRow("surrogate code point: unchanged")
        << QByteArray("A\xED\xA0\x80") << QByteArray("A\xED\xA0\x80");
    QTest::newRow("overlong form: unchanged") << QByteArray("A\xC1\x81") << QByteArray("A\xC1\x81");
}

void CaseFoldTest::foldCase() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    const std::string folded = text::foldCase(view(name));
    QCOMPARE(bytes(folded), expected);
    QVERIFY2(text::foldCase(folded) == folded, "folding twice changes nothing");
    if (QString::fromUtf8(name).toUtf8() == name)
        QVERIFY2(bytes(text::foldCase(view(nfd(name)))) == expected, "the decomposed spelling folds alike");
}

void CaseFoldTest::toNfc_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ASCII keeps its case") << QByteArray("Foto.JPG") << QByteArray("Foto.JPG");
    QTest::newRow("precomposed stays") << QByteArray("Žluť.jpg") << QByteArray("Žluť.jpg");
    QTest::newRow("decomposed composes, case kept")
        << QByteArray("Z\xCC\x8Clut\xCC\x8C.jpg") << QByteArray("Žluť.jpg");
    QTest::newRow("Ångström sign to the letter") << QByteArray("\xE2\x84\xAB") << QByteArray("Å");
    QTest::newRow("Hangul jamo compose")
        << QByteArray("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB") << QByteArray("한");
    QTest::newRow("not UTF-8: unchanged") << QByteArray("Z\xCC\x8C\xFF") << QByteArray("Z\xCC\x8C\xFF");
}

void CaseFoldTest::toNfc() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes(text::toNfc(view(name))), expected);
}

void CaseFoldTest::equalFolded_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("ASCII, other case") << QByteArray("fFoto") << QByteArray("FFOTO") << true;
    QTest::newRow("ASCII, longer") << QByteArray("fFoto") << QByteArray("fFotos") << false;
    QTest::newRow("ASCII, other letter") << QByteArray("uArea1") << QByteArray("uArea2") << false;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("precomposed and decomposed capitals") << QByteArray("Údaje")
                                                         << QByteArray("U\xCC\x81"
                                                                       "DAJE")
                                                         << true;
    QTest::newRow("sigma and final sigma") << QByteArray("σ") << QByteArray("ς") << true;
    QTest::newRow("ASCII k and the Kelvin sign") << QByteArray("k") << QByteArray("\xE2\x84\xAA") << true;
    QTest::newRow("accent is not case") << QByteArray("údaje") << QByteArray("udaje") << false;
    QTest::newRow("not UTF-8: exact bytes only") << QByteArray("a\xFF") << QByteArray("A\xFF") << false;
    QTest::newRow("not UTF-8: same bytes") << QByteArray("a\xFF") << QByteArray("a\xFF") << true;
}

void CaseFoldTest::equalFolded() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(text::equalFolded(view(a), view(b)), equal);
    QCOMPARE(text::equalFolded(view(b), view(a)), equal);
    QCOMPARE(text::foldCase(view(a)) == text::foldCase(view(b)), equal);
}

void CaseFoldTest::asciiHelpers() {
    for (char c : std::string_view(" \t\r\n\f\v"))
        QVERIFY2(text::isBlank(c), "a blank");
    for (char c : std::string_view("a_;=\"\x85\xA0", 7))
        QVERIFY2(!text::isBlank(c), "not a blank");

    QVERIFY(text::isAscii(""));
    QVERIFY(text::isAscii("plain \x7F"));
    QVERIFY(!text::isAscii("\x80"));
    // Long enough for the vectorised loop, the one byte at its very end.
    QVERIFY(!text::isAscii(std::string(100, 'a') + "\xC3\xA9"));

    QCOMPARE(bytes(text::asciiLower("@AZ[`az{ ŘE")), QByteArray("@az[`az{ Ře"));
}

QTEST_APPLESS_MAIN(CaseFoldTest)
#include "caseFoldTest.moc"
