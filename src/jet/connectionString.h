// Building and reading OLE DB style connection strings ("Key=Value; Key=Value").
// Values holding ';', a quote or surrounding blanks are written quoted, so a path can never add a key.
#pragma once

#include <string>

namespace jet {

// The template the tool's connection string is made from; the data source and the password are filled in
// (quoted where needed) by buildConnectionString.
inline constexpr const char* kConnectionTemplate =
    "Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=%s; Jet OLEDB:Database Password=%s";

struct ConnectionParams {
    std::string dataSource; // "Data Source"
    std::string password;   // "Jet OLEDB:Database Password"; empty when absent
};

// Fills kConnectionTemplate. A value that needs no quoting goes in unchanged (blanks inside included).
std::string buildConnectionString(const std::string& dataSource, const std::string& password);

// Reads "Data Source" and "Jet OLEDB:Database Password" back; keys match without regard to letter case and
// surrounding blanks. Throws jet::Error on a malformed string (an unterminated quote) or a missing data source;
// the error text never repeats the string.
ConnectionParams parseConnectionString(const std::string& connectionString);

} // namespace jet
