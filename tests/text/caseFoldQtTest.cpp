// Folding and normalisation against a second implementation: for every code point Qt knows, alone and
// followed by marks that compose, reorder or block, text::foldCase and text::toNfc give what QString's
// normalisation and case folding give (Qt's tables come from the same Unicode version). Linux only: it takes
// QtCore as the reference.
#include "text/caseFold.h"
#include "text/utf16.h"

#include <QTest>

class CaseFoldQtTest : public QObject {
    Q_OBJECT

private slots:
    void sameAsQt();
};

namespace {

// Not QString::fromUtf8, which drops a leading U+FEFF.
QString decoded(const std::string& utf8) {
    const auto units = text::utf8ToUtf16(utf8);
    return QString(reinterpret_cast<const QChar*>(units->data()), qsizetype(units->size()));
}

std::string encoded(const QString& s) {
    return text::utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())));
}

} // namespace

void CaseFoldQtTest::sameAsQt() {
    // Followers: none, a mark that composes with many letters, two that are reordered, a Greek iota
    // subscript, a Hangul trailing consonant and vowel, a kana voicing mark, a Hebrew point, and a mark of
    // the acute's class that does not compose (it blocks a second acute).
    const std::u32string followers[] = {U"",       U"\u0301", U"\u0308\u0323", U"\u0345",      U"\u11A8",
                                        U"\u1161", U"\u3099", U"\u05B0",       U"\u0346\u0301"};
    int compared = 0;
    int differing = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c < 0xE000) || QChar::unicodeVersion(c) == QChar::Unicode_Unassigned)
            continue;
        for (const std::u32string& follower : followers) {
            std::string name;
            text::appendUtf8(c, name);
            for (char32_t m : follower)
                text::appendUtf8(m, name);
            const QString s = decoded(name);
            const QString nfc = s.normalized(QString::NormalizationForm_C);
            const std::string expectedNfc = encoded(nfc);
            const std::string expectedFold =
                encoded(nfc.toCaseFolded().normalized(QString::NormalizationForm_C));
            const std::string nfd = encoded(s.normalized(QString::NormalizationForm_D));
            ++compared;
            if (text::toNfc(name) == expectedNfc && text::foldCase(name) == expectedFold &&
                text::toNfc(nfd) == expectedNfc && text::foldCase(nfd) == expectedFold)
                continue;
            if (++differing <= 20)
                qWarning("U+%04X followed by %d marks: toNfc %s, foldCase %s", unsigned(c),
                         int(follower.size()), text::toNfc(name) == expectedNfc ? "agrees" : "differs",
                         text::foldCase(name) == expectedFold ? "agrees" : "differs");
        }
    }
    qInfo("%d names compared, Unicode %s", compared, text::unicodeVersion());
    QCOMPARE(differing, 0);
}

QTEST_APPLESS_MAIN(CaseFoldQtTest)
#include "caseFoldQtTest.moc"
