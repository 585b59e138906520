// Writes the seed corpus for jetFuzz into a directory (see fuzzSeeds.h).
//
//   usage: jetFuzzSeeds DIR
#include "fuzzSeeds.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jetFuzzSeeds DIR\n");
        return 2;
    }
    try {
        writeFuzzSeeds(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jetFuzzSeeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
