// Jet files for the database layer's tests: written with jetwrite, then read back, cut or patched as raw
// bytes to make the damaged and foreign files a user may point the tool at. Every file written here is read
// by the layer and by libmdb, and what both read must agree (oracle.h; Linux only, where libmdb is); a
// difference throws.
#pragma once

#include "jetWriter.h"

#include <string>
#include <vector>

namespace jetfixture {

// Writes the tables to `path` with jetwrite; throws what jetwrite throws.
void write(const std::string& path, const std::vector<jetwrite::Table>& tables,
           const jetwrite::Options& options = {});

// A table of `rows` pictures: fId LONG = 1.., fFoto TEXT = "pic<fId>".
jetwrite::Table photoTable(std::size_t rows);

// The file's bytes, and writing them (read back by both readers, as a file that may be damaged); both
// throw when the file cannot be read or written.
std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

// Page 0 rewritten as a Jet 3 header (version byte 0, the 8-bit password field) carrying `password`; the rest
// of the file stays Jet 4.
void makeJet3Header(const std::string& path, const std::string& password);

// Jet 4's page size; the files jetwrite writes are whole pages of it.
inline constexpr std::size_t kPageSize = 4096;

} // namespace jetfixture
