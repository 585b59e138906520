/*
 * Parses the two accepted SELECT forms into a table name and an optional column-equals-integer
 * condition. The text is first split into tokens: words, bracketed names, runs of digits and
 * single-character symbols. A trailing ';' is then dropped, and the token list is matched by
 * position and count. Any other shape yields nullopt.
 */
#include "jet/sqlStatement.h"

#include "text/ascii.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace jet {
namespace {

using text::isBlank;

// A Number is a run made only of ASCII digits; a sign before it stays a separate Symbol token.
struct Token {
    enum Kind { Word, Bracketed, Number, Symbol } kind;
    std::string text;
};

bool isSymbol(char c) {
    return c == '*' || c == '=' || c == ';' || c == '-' || c == '+';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Words run up to a blank or a symbol, so non-ASCII letters stay inside names.
std::optional<std::vector<Token>> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (isBlank(c)) {
            ++i;
        } else if (isSymbol(c)) {
            tokens.push_back({Token::Symbol, std::string(1, c)});
            ++i;
        } else if (c == '[') {
            // Brackets do not nest and an empty pair is rejected, so "[]" fails; whatever lies
            // inside, blanks included, becomes the name as written.
            const auto end = s.find(']', i + 1);
            if (end == std::string_view::npos || end == i + 1)
                return std::nullopt;
            tokens.push_back({Token::Bracketed, std::string(s.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (c == ']' || c == '\'' || c == '"' || c == '(' || c == ')' || c == ',' || c == '<' ||
                   c == '>') {
            // Quotes, parentheses, commas, comparisons and a stray ']' belong only to statements
            // this parser does not accept, so the whole text fails.
            return std::nullopt;
        } else {
            const std::size_t start = i;
            bool digits = true;
            while (i < s.size() && !isBlank(s[i]) && !isSymbol(s[i]) && s[i] != '[' && s[i] != ']' &&
                   s[i] != '\'' && s[i] != '"' && s[i] != '(' && s[i] != ')' && s[i] != ',' && s[i] != '<' &&
                   s[i] != '>') {
                digits = digits && isDigit(s[i]);
                ++i;
            }
            // "12" becomes a Number, while "12a" or "x12" becomes a Word, since digits must fill
            // the whole run.
            tokens.push_back({digits ? Token::Number : Token::Word, std::string(s.substr(start, i - start))});
        }
    }
    return tokens;
}

// Only ASCII letters are upper-cased, so "select" and "SeLeCt" both match SELECT; the keyword
// argument must be given in upper case.
bool isKeyword(const Token& t, std::string_view keyword) {
    if (t.kind != Token::Word || t.text.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = t.text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != keyword[i])
            return false;
    }
    return true;
}

bool isSymbolToken(const Token& t, char symbol) {
    return t.kind == Token::Symbol && t.text[0] == symbol;
}

bool isReserved(const Token& t) {
    return isKeyword(t, "SELECT") || isKeyword(t, "FROM") || isKeyword(t, "WHERE");
}

// A bracketed token is always a name, so [FROM] can name a table while a bare FROM cannot.
std::optional<std::string> name(const Token& t) {
    if (t.kind == Token::Bracketed || (t.kind == Token::Word && !isReserved(t)))
        return t.text;
    return std::nullopt;
}

} // namespace

std::optional<SqlStatement> parseSqlStatement(const std::string& sql) {
    auto tokens = tokenize(sql);
    if (!tokens)
        return std::nullopt;
    auto& t = *tokens;
    if (!t.empty() && isSymbolToken(t.back(), ';'))
        t.pop_back();

    if (t.size() < 4 || !isKeyword(t[0], "SELECT") || !isSymbolToken(t[1], '*') || !isKeyword(t[2], "FROM"))
        return std::nullopt;
    SqlStatement statement;
    auto table = name(t[3]);
    if (!table)
        return std::nullopt;
    statement.table = *table;
    if (t.size() == 4)
        return statement;

    // WHERE <column> = [sign] <digits>
    if (t.size() < 8 || t.size() > 9 || !isKeyword(t[4], "WHERE") || !isSymbolToken(t[6], '='))
        return std::nullopt;
    auto column = name(t[5]);
    if (!column)
        return std::nullopt;
    bool negative = false;
    std::size_t numberAt = 7;
    // Eight tokens end in the digits; nine put a '+' or '-' symbol before them, as in "WHERE
    // id=-5".
    if (t.size() == 9) {
        if (!isSymbolToken(t[7], '-') && !isSymbolToken(t[7], '+'))
            return std::nullopt;
        negative = isSymbolToken(t[7], '-');
        numberAt = 8;
    }
    const Token& number = t[numberAt];
    if (number.kind != Token::Number)
        return std::nullopt;
    // Parsed with its sign so the most negative 64-bit value still fits.
    const std::string digits = (negative ? "-" : "") + number.text;
    std::int64_t value = 0;
    // from_chars reports digits beyond the int64 range as an error, so "99999999999999999999"
    // fails the parse rather than wrapping.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    statement.where = SqlStatement::Condition{*column, value};
    return statement;
}

} // namespace jet
