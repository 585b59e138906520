// jetwrite: writes a Jet 4 database (.mdb) from a plain-text description.
//
//   usage: jetwrite OUT.mdb DESCRIPTION      (DESCRIPTION may be - for standard input)
//
// The description is read line by line. Blank lines and lines starting with # are skipped; every other line
// starts with a keyword, then one space (or tab), then its arguments:
//
//   password TEXT            the database password: the rest of the line, at most 20 characters
//   encrypt KEY              RC4-encrypt every page after page 0 with this page key (decimal or 0x hex)
//   codepage NUMBER          the file's code page (default 1252)
//   created DAYS             creation date, days since 1899-12-30 (default 45000.5); it also masks the
//                            password
//   table NAME               starts a table; the following lines up to the next table belong to it
//   dropped                  the table was deleted: written whole, its catalog entry marked deleted, as
//                            Access leaves it until the file is compacted (a live table may take its name)
//   column NAME TYPE         TYPE: TEXT [SIZE] (characters, 1..255, default 50), MEMO, LONG, INTEGER, BYTE,
//                            YESNO
//   row V1<TAB>V2...         one row, one value per column separated by tabs
//   deleted V1<TAB>V2...     a row written and then marked deleted, as Access leaves a deleted row
//   erased V1<TAB>V2...      the same, marked with the delete flag alone, as Access leaves some of them
//   moved V1<TAB>V2...       a live row whose data lies on another page of the table and whose place holds a
//                            pointer to it, as Access leaves a row that grew when it was changed
//   generate COUNT<TAB>V1... COUNT rows from the values given, {n} standing for the row number 1..COUNT
//
// Values: \N alone is NULL; \t \n \r \\ stand for tab, line feed, carriage return and backslash. YESNO takes
// 1/-1/yes/true or 0/no/false. Numbers are decimal. Columns come before the table's rows; a table with a
// generate line has no other rows. Example:
//
//   password 1234567890
//   table tFoto
//   column fId LONG
//   column fFoto TEXT 50
//   row 1	car12
//   deleted 2	old
//
// Errors name the description's line ("desc.txt:12: ...") and end the tool with exit status 1.

#include "descriptionFile.h"
#include "jetWriter.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: jetwrite OUT.mdb DESCRIPTION   (DESCRIPTION may be - for standard input)\n";

int run(const std::string& outPath, const std::string& descriptionPath) {
    const std::string source = descriptionPath == "-" ? "<stdin>" : descriptionPath;
    std::ifstream file;
    if (descriptionPath != "-") {
        file.open(descriptionPath);
        if (!file) {
            std::cerr << "jetwrite: cannot open " << descriptionPath << "\n";
            return 1;
        }
    }
    std::istream& in = descriptionPath == "-" ? std::cin : file;

    jetwrite::Description description;
    try {
        description = jetwrite::parseDescription(in);
    } catch (const jetwrite::DescriptionError& e) {
        std::cerr << source << ":" << e.line() << ": " << e.what() << "\n";
        return 1;
    }
    try {
        jetwrite::writeDatabase(outPath, description.tables, description.options);
    } catch (const jetwrite::WriteError& e) {
        const std::size_t line = description.lineOf(e);
        std::string reason = e.reason();
        const std::size_t t = e.tableIndex();
        if (t < description.tables.size() && description.tables[t].generateRow && e.rowIndex() != e.kNone)
            reason += " (generated row " + std::to_string(e.rowIndex() + 1) + ")";
        if (line > 0)
            std::cerr << source << ":" << line << ": " << reason << "\n";
        else
            std::cerr << source << ": " << reason << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "jetwrite: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 3) {
        std::cerr << kUsage;
        return 1;
    }
    return run(argv[1], argv[2]);
}
