// Turning stored Jet values into the text a query hands out, independent of the process locale: Jet 4 text
// (UTF-16LE or its compressed form) to UTF-8, numbers in plain C notation, dates as ISO 8601.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jet {

// Appends Jet 4 text as UTF-8. Compressed text starts with FF FE; a lone surrogate becomes U+FFFD.
void appendJet4Text(const unsigned char* data, std::size_t size, std::string& out);

void appendInteger(std::int64_t value, std::string& out);

// The shortest text that reads back to the same value ("0.1", "1e+20").
void appendReal(double value, std::string& out);
void appendReal(float value, std::string& out);

// A whole number with `scale` decimal places (currency has 4; taken into 0..255, what a column can hold);
// trailing zeros after the point are dropped.
void appendScaled(bool negative, unsigned __int128 magnitude, int scale, std::string& out);

// A Jet date (days since 1899-12-30, the fraction the time of day): "2024-05-01", "2024-05-01 13:45:00", or
// "13:45:00" for a time alone, as Jet shows them; a value outside the years 100..9999 as its number.
void appendDate(double value, std::string& out);

} // namespace jet
