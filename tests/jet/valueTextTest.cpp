// Stored values to text for the kinds jetwrite cannot write (dates, currency, decimals, reals) and the
// corners of Jet 4 text (compressed runs, characters outside the BMP, broken surrogates), independent of the
// locale.
#include "jet/valueText.h"

#include <QTest>

// Data-driven QtTest cases: each `_data` slot fills a table that QtTest feeds row by row to the
// slot of the same name. That slot appends to an empty string, so the compared text is only what
// the jet function wrote.
class ValueTextTest : public QObject {
    Q_OBJECT

private slots:
    void date_data();
    void date();
    void scaled_data();
    void scaled();
    void real_data();
    void real();
    void jet4Text_data();
    void jet4Text();
};

// Values count days with the fraction as the time of day: 45000.5 is 2023-03-15 plus half a day,
// printed 12:00:00. A whole number prints only the date, and day zero with a fraction prints only
// the time, as 0.75 gives 18:00:00.
void ValueTextTest::date_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("day zero") << 0.0 << "1899-12-30";
    QTest::newRow("date alone") << 45000.0 << "2023-03-15";
    QTest::newRow("date and time") << 45000.5 << "2023-03-15 12:00:00";
    QTest::newRow("time alone") << 0.75 << "18:00:00";
    QTest::newRow("leap day") << 36585.0 << "2000-02-29";
    // The whole part counts days back while the fraction still counts forward: -1.25 is one day
    // back (1899-12-29), then a quarter day on (06:00:00).
    QTest::newRow("before 1899: day back, time forward") << -1.25 << "1899-12-29 06:00:00";
    // The fraction is within a fraction of a second of a whole day, so it rounds to the next
    // midnight and no time is printed.
    QTest::newRow("rounds up to the next midnight") << 45000.9999999 << "2023-03-16";
    QTest::newRow("first representable day") << -657434.0 << "0100-01-01";
    QTest::newRow("last representable day") << 2958465.0 << "9999-12-31";
    // Outside the representable days, the number itself is printed instead of a date.
    QTest::newRow("past the last day: the number") << 3000000.5 << "3000000.5";
}

void ValueTextTest::date() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    std::string out;
    jet::appendDate(value, out);
    QCOMPARE(QString::fromStdString(out), expected);
}

// Sign and magnitude come separately, and scale is the number of digits after the point. For
// example, 123450 at scale 4 is 12.3450, printed 12.345 with the trailing zero dropped, and 140000
// is 14.0000, printed 14 with no point.
void ValueTextTest::scaled_data() {
    QTest::addColumn<bool>("negative");
    QTest::addColumn<qulonglong>("magnitude");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("expected");

    QTest::newRow("currency with cents") << false << 123450ull << 4 << "12.345";
    QTest::newRow("whole currency") << false << 140000ull << 4 << "14";
    QTest::newRow("below one") << false << 5ull << 4 << "0.0005";
    QTest::newRow("negative") << true << 1500ull << 4 << "-0.15";
    // A zero magnitude prints "0" even when flagged negative.
    QTest::newRow("negative zero") << true << 0ull << 4 << "0";
    // The magnitude 2^63 does not fit a signed 64-bit value, so sign and magnitude are passed
    // apart.
    QTest::newRow("lowest currency") << true << 9223372036854775808ull << 4 << "-922337203685477.5808";
    QTest::newRow("decimal without scale") << false << 987654321ull << 0 << "987654321";
    // A damaged definition's scale byte, far past the digits a magnitude has.
    QTest::newRow("scale of 200 places") << false << 5ull << 200 << "0." + QString(199, '0') + "5";
    // Twenty digits at scale 255 need 255 - 20 = 235 zeros between the point and the digits.
    QTest::newRow("largest scale, largest digits")
        << true << 18446744073709551615ull << 255 << "-0." + QString(235, '0') + "18446744073709551615";
}

void ValueTextTest::scaled() {
    QFETCH(bool, negative);
    QFETCH(qulonglong, magnitude);
    QFETCH(int, scale);
    QFETCH(QString, expected);
    std::string out;
    jet::appendScaled(negative, magnitude, scale, out);
    QCOMPARE(QString::fromStdString(out), expected);
}

void ValueTextTest::real_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("expected");

    // As Windows gives a number as text: 15 significant digits for a double, 7 for a single, fixed notation
    // from 1E-05 up to where the digits end.
    QTest::newRow("double") << 0.1 << false << "0.1";
    QTest::newRow("single stays short") << 0.15 << true << "0.15";
    QTest::newRow("large") << 1e20 << false << "1E+20";
    QTest::newRow("negative") << -2.5 << false << "-2.5";
    QTest::newRow("a ten-thousandth stays fixed") << 0.0001 << false << "0.0001";
    QTest::newRow("a hundred-thousandth goes to an exponent") << 0.00001 << false << "1E-05";
    QTest::newRow("fifteen digits stay whole") << 123456789012345.0 << false << "123456789012345";
    QTest::newRow("sixteen digits round to fifteen") << 1234567890123456.0 << false << "1.23456789012346E+15";
    // In binary, 0.1 + 0.2 is slightly above 0.3, and fifteen significant digits hide the
    // difference.
    QTest::newRow("a sum's last bits do not show") << 0.1 + 0.2 << false << "0.3";
    // A single keeps seven digits, so 16777216 rounds to 1.677722 and, having more digits than
    // that, goes to an exponent.
    QTest::newRow("single with eight digits") << 16777216.0 << true << "1.677722E+07";
    QTest::newRow("negative zero") << -0.0 << false << "0";
}

// The single flag picks the float overload, so the value is first rounded to float precision.
void ValueTextTest::real() {
    QFETCH(double, value);
    QFETCH(bool, single);
    QFETCH(QString, expected);
    std::string out;
    if (single)
        jet::appendReal(float(value), out);
    else
        jet::appendReal(value, out);
    QCOMPARE(QString::fromStdString(out), expected);
}

// Each stored array is the raw bytes of a value, with its length given explicitly because embedded
// zero bytes would otherwise end it.
void ValueTextTest::jet4Text_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");

    QTest::newRow("UTF-16LE") << QByteArray("A\0b\0", 4) << "Ab";
    QTest::newRow("compressed") << QByteArray("\xFF\xFE"
                                              "car12",
                                              7)
                                << "car12";
    QTest::newRow("compressed, one byte above ASCII") << QByteArray("\xFF\xFE"
                                                                    "K\xF6ln",
                                                                    6)
                                                      << "Köln";
    QTest::newRow("compressed run switching to two bytes and back") << QByteArray("\xFF\xFE"
                                                                                  "a\0\x2F\x04\x41\x04\0b",
                                                                                  10)
                                                                    << "aЯсb";
    QTest::newRow("surrogate pair") << QByteArray("\x3D\xD8\x00\xDE", 4) << "😀";
    QTest::newRow("lone high surrogate") << QByteArray("x\0\x3D\xD8", 4) << "x\uFFFD";
    QTest::newRow("lone low surrogate") << QByteArray("\x00\xDEy\0", 4) << "\uFFFDy";
    // Three bytes hold one full two-byte unit, so only "A" comes out.
    QTest::newRow("odd last byte dropped") << QByteArray("A\0B", 3) << "A";
    QTest::newRow("empty") << QByteArray() << "";
}

void ValueTextTest::jet4Text() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    std::string out;
    // An empty QByteArray passes size 0, and the result must be empty text.
    jet::appendJet4Text(reinterpret_cast<const unsigned char*>(stored.constData()),
                        std::size_t(stored.size()), out);
    QCOMPARE(QString::fromStdString(out), expected);
}

// Runs the slots without creating an application object.
QTEST_APPLESS_MAIN(ValueTextTest)
#include "valueTextTest.moc"
