#include "jet/valueText.h"

#include "text/utf16.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace jet {
namespace {

// The digits of the largest 128-bit magnitude, and the largest scale a column's definition can hold.
constexpr int kMaxDigits = 39;
constexpr int kMaxScale = 255;

template <typename T> void appendChars(T value, std::string& out) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendPadded(long value, std::size_t width, std::string& out) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const auto length = std::size_t(end - buffer);
    if (length < width)
        out.append(width - length, '0');
    out.append(buffer, end);
}

// Days since 1970-01-01 to a proleptic Gregorian date (the civil-from-days method).
void civilFromDays(long long z, long& year, int& month, int& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = long(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

void appendJet4Text(const unsigned char* data, std::size_t size, std::string& out) {
    text::Utf16Decoder decoder(out);
    out.reserve(out.size() + size);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        // Compressed: each zero byte switches between one byte per character and two.
        bool compressed = true;
        for (std::size_t i = 2; i < size;) {
            if (data[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed && data[i] < 0x80) {
                // A run of ASCII, as most names are, is its own UTF-8.
                std::size_t end = i;
                while (end < size && data[end] != 0 && data[end] < 0x80)
                    ++end;
                decoder.finish();
                out.append(reinterpret_cast<const char*>(data + i), end - i);
                i = end;
            } else if (compressed) {
                decoder.put(char16_t(data[i]));
                ++i;
            } else if (i + 1 < size) {
                decoder.put(char16_t(data[i] | data[i + 1] << 8));
                i += 2;
            } else {
                break;
            }
        }
    } else {
        for (std::size_t i = 0; i + 1 < size; i += 2)
            decoder.put(char16_t(data[i] | data[i + 1] << 8));
    }
    decoder.finish();
}

void appendInteger(std::int64_t value, std::string& out) {
    appendChars(value, out);
}

namespace {

// As Windows writes a real number as text: the given number of significant digits, in fixed notation while
// the exponent is from -5 to one less than that number, else as mantissa, 'E', sign and at least two digits
// (0.0001, 1E-05, 123456789012345, 1E+15).
template <typename T> void appendGeneral(T value, int digits, std::string& out) {
    if (value == 0) {
        out += '0';
        return;
    }
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits).ptr;
    for (char* p = buffer; p != end; ++p)
        out += *p == 'e' ? 'E' : *p;
}

} // namespace

void appendReal(double value, std::string& out) {
    appendGeneral(value, 15, out);
}

void appendReal(float value, std::string& out) {
    appendGeneral(value, 7, out);
}

void appendScaled(bool negative, unsigned __int128 magnitude, int scale, std::string& out) {
    // A column's scale is one byte of its definition: a damaged one claims up to 255 places, far past the
    // 39 digits of the largest magnitude.
    const int places = std::clamp(scale, 0, kMaxScale);
    char digits[kMaxDigits + kMaxScale + 1];
    int n = 0;
    do {
        digits[n++] = char('0' + int(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    while (n <= places)
        digits[n++] = '0';
    // digits holds the number backwards; the first `places` of them are the fraction.
    int fractionEnd = 0;
    while (fractionEnd < places && digits[fractionEnd] == '0')
        ++fractionEnd;
    const bool isZero = fractionEnd == places && n - places == 1 && digits[places] == '0';
    if (negative && !isZero)
        out += '-';
    for (int i = n - 1; i >= places; --i)
        out += digits[i];
    if (fractionEnd < places) {
        out += '.';
        for (int i = places - 1; i >= fractionEnd; --i)
            out += digits[i];
    }
}

void appendDate(double value, std::string& out) {
    // Negative values count the day backwards but the time of day forwards: -1.25 is 1899-12-29 06:00.
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0) {
        appendReal(value, out);
        return;
    }
    long long day = static_cast<long long>(value);
    long long seconds = std::llround(std::fabs(value - double(day)) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    long year = 0;
    int month = 0, dayOfMonth = 0;
    civilFromDays(day - 25569, year, month, dayOfMonth);
    const bool showDate = day != 0 || seconds == 0;
    if (showDate) {
        appendPadded(year, 4, out);
        out += '-';
        appendPadded(month, 2, out);
        out += '-';
        appendPadded(dayOfMonth, 2, out);
    }
    if (seconds != 0) {
        if (showDate)
            out += ' ';
        appendPadded(long(seconds / 3600), 2, out);
        out += ':';
        appendPadded(long(seconds / 60 % 60), 2, out);
        out += ':';
        appendPadded(long(seconds % 60), 2, out);
    }
}

} // namespace jet
