// UTF-8 to UTF-16 and back: every boundary of the encoding, the forms that are not UTF-8 (overlong,
// surrogate code points, past U+10FFFF, cut short), and the one rule for lone surrogates (U+FFFD when read,
// refused when written).
#include "utf16.h"

#include <QTest>

class Utf16Test : public QObject {
    Q_OBJECT

private slots:
    void validUtf8_data();
    void validUtf8();
    void invalidUtf8_data();
    void invalidUtf8();
    void fromUtf16_data();
    void fromUtf16();
    void decoderInPieces();
};

namespace {

// Not QString::fromUtf16, which drops a leading U+FEFF.
QString units(std::u16string_view s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

QByteArray bytes(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

void Utf16Test::validUtf8_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII with a NUL inside")
        << QByteArray("a\0b", 3) << units(std::u16string_view(u"a\0b", 3));
    QTest::newRow("last one-byte character") << QByteArray("\x7F") << units(u"\x7F");
    QTest::newRow("first two-byte character") << QByteArray("\xC2\x80") << units(u"\x80");
    QTest::newRow("Czech letters") << QByteArray("žluť") << units(u"žluť");
    QTest::newRow("last two-byte character") << QByteArray("\xDF\xBF") << units(u"\x7FF");
    QTest::newRow("first three-byte character") << QByteArray("\xE0\xA0\x80") << units(u"\x800");
    QTest::newRow("last before the surrogates") << QByteArray("\xED\x9F\xBF") << units(u"\xD7FF");
    QTest::newRow("first after the surrogates") << QByteArray("\xEE\x80\x80") << units(u"\xE000");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "a")
                                     << units(u"\xFEFF"
                                              u"a");
    QTest::newRow("last three-byte character") << QByteArray("\xEF\xBF\xBF") << units(u"\xFFFF");
    QTest::newRow("first four-byte character: a pair") << QByteArray("\xF0\x90\x80\x80")
                                                       << units(u"\xD800"
                                                                u"\xDC00");
    QTest::newRow("emoji between letters") << QByteArray("a😀b")
                                           << units(u"a\xD83D"
                                                    u"\xDE00"
                                                    u"b");
    QTest::newRow("last code point") << QByteArray("\xF4\x8F\xBF\xBF")
                                     << units(u"\xDBFF"
                                              u"\xDFFF");
}

void Utf16Test::validUtf8() {
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    const std::string_view in(utf8.constData(), std::size_t(utf8.size()));
    const auto converted = text::utf8ToUtf16(in);
    QVERIFY(converted);
    QCOMPARE(units(*converted), expected);
    QCOMPARE(bytes(text::utf16ToUtf8(*converted)), utf8);
}

void Utf16Test::invalidUtf8_data() {
    QTest::addColumn<QByteArray>("utf8");

    QTest::newRow("stray continuation byte") << QByteArray("a\x80");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9");
    QTest::newRow("lead byte cut off at the end") << QByteArray("ab\xC5");
    QTest::newRow("three-byte form cut off") << QByteArray("\xE2\x82");
    QTest::newRow("four-byte form cut off") << QByteArray("\xF0\x9F\x98");
    QTest::newRow("lead byte before ASCII") << QByteArray("\xC5"
                                                          "A");
    QTest::newRow("overlong NUL") << QByteArray("\xC0\x80", 2);
    QTest::newRow("overlong slash") << QByteArray("\xC1\xAF");
    QTest::newRow("overlong three-byte form") << QByteArray("\xE0\x9F\xBF");
    QTest::newRow("overlong four-byte form") << QByteArray("\xF0\x8F\xBF\xBF");
    QTest::newRow("high surrogate code point") << QByteArray("\xED\xA0\x80");
    QTest::newRow("low surrogate code point") << QByteArray("\xED\xBF\xBF");
    QTest::newRow("surrogate pair spelt as two code points") << QByteArray("\xED\xA0\xBD\xED\xB8\x80");
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("five-byte lead") << QByteArray("\xF8\x88\x80\x80\x80");
    QTest::newRow("FF byte") << QByteArray("\xFF");
}

void Utf16Test::invalidUtf8() {
    QFETCH(QByteArray, utf8);
    QVERIFY(!text::utf8ToUtf16(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
}

void Utf16Test::fromUtf16_data() {
    QTest::addColumn<QString>("utf16");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("pair") << units(u"\xD83D"
                                   u"\xDE00")
                          << QByteArray("😀");
    QTest::newRow("lone high surrogate at the end") << units(u"x\xD83D") << QByteArray("x\uFFFD");
    QTest::newRow("lone high surrogate before a letter") << units(u"\xD83D"
                                                                  u"y")
                                                         << QByteArray("\uFFFDy");
    QTest::newRow("lone low surrogate") << units(u"\xDE00"
                                                 u"y")
                                        << QByteArray("\uFFFDy");
    QTest::newRow("low before high: two lone halves") << units(u"\xDE00"
                                                               u"\xD83D")
                                                      << QByteArray("\uFFFD\uFFFD");
    QTest::newRow("two highs, then a low: the second pairs") << units(u"\xD83D"
                                                                      u"\xD83D"
                                                                      u"\xDE00")
                                                             << QByteArray("\uFFFD😀");
    QTest::newRow("NUL unit kept") << units(std::u16string_view(u"a\0b", 3)) << QByteArray("a\0b", 3);
    QTest::newRow("U+FFFF") << units(u"\xFFFF") << QByteArray("\xEF\xBF\xBF");
}

void Utf16Test::fromUtf16() {
    QFETCH(QString, utf16);
    QFETCH(QByteArray, expected);
    const std::string out = text::utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(utf16.utf16()), utf16.size()));
    QCOMPARE(bytes(out), expected);
    // What comes out is always valid UTF-8, so it can be written back.
    QVERIFY(text::utf8ToUtf16(out));
}

// Units given one call at a time pair across calls; a pending high half waits for finish().
void Utf16Test::decoderInPieces() {
    std::string out = "<";
    text::Utf16Decoder decoder(out);
    decoder.put(u'a');
    decoder.put(char16_t(0xD83D));
    QCOMPARE(bytes(out), QByteArray("<a"));
    decoder.put(char16_t(0xDE00));
    decoder.put(char16_t(0xD83D));
    decoder.finish();
    QCOMPARE(bytes(out), QByteArray("<a😀\uFFFD"));
    decoder.finish();
    QCOMPARE(bytes(out), QByteArray("<a😀\uFFFD"));
}

QTEST_APPLESS_MAIN(Utf16Test)
#include "utf16Test.moc"
