// QCOMPARE on lists of names or lines shows both lists whole when they differ, one item a line: Qt's own
// comparison of two lists says only that their sizes differ or at which index they part, and one of two
// std::vector values says nothing of either. Include it in a Qt Test source after <QTest>; QCOMPARE picks the
// overloads below by itself.
#pragma once

#include <QStringList>
#include <QTest>

#include <string>
#include <vector>

namespace support {

// "(2 items)" and each item on a line of its own, quoted.
QByteArray listed(const QStringList& items);
QByteArray listed(const std::vector<std::string>& items);

} // namespace support

namespace QTest {

bool qCompare(const QStringList& actual, const QStringList& expected, const char* actualExpression,
              const char* expectedExpression, const char* file, int line);
bool qCompare(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
              const char* actualExpression, const char* expectedExpression, const char* file, int line);

} // namespace QTest
