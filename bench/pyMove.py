#!/usr/bin/env python3
"""pyMove.py NAMES FOTO FOTONEW: the clean-up loop as a short script would write it, for the benchmark.

For every name in NAMES (one per line) it tests for NAME.jpg and NAMEB.jpg in FOTO and renames each one found
into FOTONEW. Prints the loop's time as "seconds=S", the CPU time within it as "user=S" and "system=S", and
the files moved as "moved=N".
"""
import os
import sys
import time


def main(argv):
    if len(argv) != 4:
        print("usage: pyMove.py NAMES FOTO FOTONEW", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        names = f.read().splitlines()
    foto = argv[2] + "/"
    fresh = argv[3] + "/"
    os.makedirs(fresh, exist_ok=True)

    cpu_before = os.times()
    start = time.perf_counter()
    moved = 0
    for name in names:
        for file_name in (name + ".jpg", name + "B.jpg"):
            source = foto + file_name
            if os.path.exists(source):
                os.rename(source, fresh + file_name)
                moved += 1
    elapsed = time.perf_counter() - start
    cpu_after = os.times()

    print(f"seconds={elapsed:.6f}")
    print(f"user={cpu_after.user - cpu_before.user:.6f}")
    print(f"system={cpu_after.system - cpu_before.system:.6f}")
    print(f"moved={moved}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
