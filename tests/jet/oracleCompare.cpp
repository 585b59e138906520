// Compares the database layer's reader with libmdb on the files named, as the tests do on the files they
// write: for checking real files made by Access by hand.
//
//   usage: jetOracleCompare [--damaged] FILE...
// Prints "same: FILE" or the first difference for each; exit code 1 when any file differs.
#include "oracle.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    oracle::Expect expect = oracle::Expect::Sound;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--damaged") == 0) {
            expect = oracle::Expect::MaybeDamaged;
            continue;
        }
        const std::string difference = oracle::differences(argv[i], expect);
        if (difference.empty()) {
            std::printf("same: %s\n", argv[i]);
        } else {
            std::printf("DIFFERENT: %s\n", difference.c_str());
            status = 1;
        }
    }
    return status;
}
