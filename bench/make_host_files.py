#!/usr/bin/env python3
"""Deterministic host-side inputs for the whole-process benchmarks (bench/run.sh).

  make_host_files.py files DIR COUNT FOLDERS [MAX]
                                               COUNT files of 1 KB to MAX bytes (default 4 KB);
                                               FOLDERS > 0 spreads them over that many
                                               sub-folders, 0 puts them all in DIR
  make_host_files.py big FILE BYTES            one file of pseudo-random bytes
  make_host_files.py source FILE BYTES         65816 assembler source of about BYTES bytes
  make_host_files.py project DIR COUNT         a project of COUNT such sources of 5 to 40 KB
                                               (.s), in DIR and three sub-folders

The same arguments always give the same bytes.
"""

import os
import random
import sys


def make_files(folder, count, folders, largest):
    rng = random.Random(1000 + count * 7 + folders + largest)
    os.makedirs(folder, exist_ok=True)
    per_folder = count if folders == 0 else (count + folders - 1) // folders
    for i in range(count):
        where = folder
        if folders > 0:
            where = os.path.join(folder, "D%03d" % (i // per_folder + 1))
            os.makedirs(where, exist_ok=True)
        size = 1024 + rng.randrange(largest - 1023)
        with open(os.path.join(where, "F%05d.BIN" % (i + 1)), "wb") as out:
            out.write(rng.randbytes(size))


def make_big(path, size):
    rng = random.Random(8)
    with open(path, "wb") as out:
        out.write(rng.randbytes(size))


OPCODES = ["LDA", "STA", "LDX", "LDY", "JSR", "JSL", "BRA", "BNE", "BEQ", "REP", "SEP", "PHA",
           "PLA", "TAX", "INC", "DEC", "ADC", "SBC", "CMP", "AND", "ORA", "RTS", "RTL"]
DIRECTIVES = ["HEX", "DA", "ADRL", "ASC", "DS", "MX", "DW"]


def source_text(rng, size):
    lines = []
    total = 0
    n = 0
    while total < size:
        n += 1
        kind = rng.randrange(20)
        if kind == 0:
            line = "*" + "-" * rng.randrange(10, 60)
        elif kind == 1:
            line = "; routine %d: " % n + "comment text " * rng.randrange(1, 4)
        elif kind == 2:
            line = ""
        elif kind == 3:
            line = "T%05d\t%s\t%s" % (n, rng.choice(DIRECTIVES), "$%04X,$%02X" % (n & 0xFFFF, n & 0xFF))
        elif kind == 4:
            line = "\tASC\t'text with blanks %d'\t; quoted" % n
        else:
            label = "L%05d" % n if rng.randrange(4) == 0 else ""
            operand = rng.choice(["#$%04X" % (n & 0xFFFF), "L%05d" % max(1, n - 7), "(DP),Y",
                                  "[PTR],Y", "$%06X,X" % (n * 31 & 0xFFFFFF), ""])
            comment = "; step %d" % n if rng.randrange(3) == 0 else ""
            line = "%s  %s %s %s" % (label, rng.choice(OPCODES), operand, comment)
        lines.append(line)
        total += len(line) + 1
    return "\n".join(lines) + "\n"


def make_source(path, size):
    with open(path, "w", newline="\n") as out:
        out.write(source_text(random.Random(9), size))


def make_project(folder, count):
    rng = random.Random(77 + count)
    places = ["", "lib", "macros", os.path.join("lib", "io")]
    for place in places:
        os.makedirs(os.path.join(folder, place), exist_ok=True)
    for i in range(count):
        place = places[i % len(places)]
        size = 5 * 1024 + rng.randrange(35 * 1024)
        with open(os.path.join(folder, place, "PART%03d.s" % (i + 1)), "w", newline="\n") as out:
            out.write(source_text(random.Random(1000 + i), size))


def main(argv):
    if len(argv) in (5, 6) and argv[1] == "files":
        make_files(argv[2], int(argv[3]), int(argv[4]), int(argv[5]) if len(argv) == 6 else 4096)
    elif len(argv) == 4 and argv[1] == "big":
        make_big(argv[2], int(argv[3]))
    elif len(argv) == 4 and argv[1] == "source":
        make_source(argv[2], int(argv[3]))
    elif len(argv) == 4 and argv[1] == "project":
        make_project(argv[2], int(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
