// The seed corpus for jetFuzz: Jet 4 files made by jetwrite with the tool's tFoto and tUser tables (with and
// without a password, encrypted pages, several data pages, short, long and NULL memos, deleted and moved
// rows, a main user whose flag is a number), then copies of them cut short, with bytes flipped page by page
// type, and with column types changed, so the fuzzer starts next to the damage a reader meets and every value
// reader of the layer gets bytes. The database layer's tests read the same files.
#pragma once

#include <string>

// Writes the seeds into the directory (made if missing). The files written whole are named after their
// kind alone ("plain", "memos", ...); every damaged copy's name holds a '-' ("plain-cut3"). Throws
// std::exception on a write error.
void writeFuzzSeeds(const std::string& directory);
