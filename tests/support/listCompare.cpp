/*
 * Formats a list as a counted header plus one quoted line per item, and routes QCOMPARE on
 * QStringList and std::vector<std::string> through Qt Test's compare_helper with those texts as
 * the values shown. Both list types share one template for formatting and one for comparing; only
 * the conversion of an item to UTF-8 bytes differs.
 */
#include "support/listCompare.h"

namespace support {

namespace {

template <class List, class Text> QByteArray listedAs(const List& items, Text&& text) {
    // For example, {"a", "b"} gives (2 items) followed by two indented, quoted lines; a single
    // item says "item", and an empty list gives just (0 items).
    QByteArray out =
        "(" + QByteArray::number(qsizetype(items.size())) + (items.size() == 1 ? " item)" : " items)");
    for (const auto& item : items)
        out += "\n    \"" + text(item) + "\"";
    return out;
}

template <class List>
bool compareLists(const List& actual, const List& expected, const char* actualExpression,
                  const char* expectedExpression, const char* file, int line) {
    const QByteArray actualText = listed(actual);
    const QByteArray expectedText = listed(expected);
    // Both texts are built before the call, so each lambda only has to copy a finished string with
    // qstrdup.
    return QTest::compare_helper(
        actual == expected, "Compared lists differ", [&] { return qstrdup(actualText.constData()); },
        [&] { return qstrdup(expectedText.constData()); }, actualExpression, expectedExpression, file, line);
}

} // namespace

QByteArray listed(const QStringList& items) {
    return listedAs(items, [](const QString& item) { return item.toUtf8(); });
}

QByteArray listed(const std::vector<std::string>& items) {
    return listedAs(items, [](const std::string& item) { return QByteArray::fromStdString(item); });
}

} // namespace support

namespace QTest {

// Because these are not templates, C++ overload resolution prefers them to QTest's template
// qCompare for exactly these argument types.
bool qCompare(const QStringList& actual, const QStringList& expected, const char* actualExpression,
              const char* expectedExpression, const char* file, int line) {
    return support::compareLists(actual, expected, actualExpression, expectedExpression, file, line);
}

bool qCompare(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
              const char* actualExpression, const char* expectedExpression, const char* file, int line) {
    return support::compareLists(actual, expected, actualExpression, expectedExpression, file, line);
}

} // namespace QTest
