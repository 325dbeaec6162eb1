#!/usr/bin/env python3
"""Prints the constant tables of cipher/des.cpp.

Source: FIPS PUB 46-3 (Data Encryption Standard), the tables of Appendix 1 (S-boxes, P) and
Appendix 2 / the key schedule section (PC-1, PC-2, left shifts). The standard numbers bits from 1,
bit 1 being the most significant bit of byte 0; the printed PC tables are zero-based.

SP tables: for S-box k (1..8) and 6-bit input x, the S-box output (row from the first and last
bit of x, column from the middle four, the first bit being the most significant) is placed at bit
positions 4k-3..4k of a 32-bit word (position 1 = most significant bit), the word is passed through
P, and the result is rotated left by one bit.

Usage: python3 tools/gen_des_tables.py > /tmp/des_tables.inc, then paste into cipher/des.cpp.
       python3 tools/gen_des_tables.py --check cipher/des.cpp
exits 1 unless every table printed stands in the file exactly as printed.
"""

import sys

# fmt: off
PC1 = [
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
]

PC2 = [
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
]

SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]

P = [
    16,  7, 20, 21, 29, 12, 28, 17,
     1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,
    19, 13, 30,  6, 22, 11,  4, 25,
]

S = [
    [[14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7],
     [ 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8],
     [ 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0],
     [15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13]],
    [[15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10],
     [ 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5],
     [ 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15],
     [13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9]],
    [[10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8],
     [13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1],
     [13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7],
     [ 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12]],
    [[ 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15],
     [13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9],
     [10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4],
     [ 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14]],
    [[ 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9],
     [14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6],
     [ 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14],
     [11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3]],
    [[12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11],
     [10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8],
     [ 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6],
     [ 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13]],
    [[ 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1],
     [13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6],
     [ 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2],
     [ 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12]],
    [[13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7],
     [ 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2],
     [ 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8],
     [ 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11]],
]
# fmt: on


def check_tables():
    assert sorted(PC1) == [b for b in range(1, 65) if b % 8 != 0], "PC-1 must skip the parity bits"
    assert len(PC2) == 48 and len(set(PC2)) == 48 and all(1 <= b <= 56 for b in PC2)
    assert sorted(P) == list(range(1, 33))
    assert sum(SHIFTS) == 28
    for box in S:
        for row in box:
            assert sorted(row) == list(range(16)), "every S-box row is a permutation of 0..15"


def sp_entry(k, x):
    """SP table entry for S-box k (1-based) and 6-bit input x."""
    row = ((x >> 4) & 2) | (x & 1)
    column = (x >> 1) & 15
    out = S[k - 1][row][column]
    # Bit position p (1 = most significant) of a 32-bit word has the value 1 << (32 - p).
    word = out << (32 - 4 * k)
    permuted = 0
    for position, source in enumerate(P, start=1):
        if word & (1 << (32 - source)):
            permuted |= 1 << (32 - position)
    return ((permuted << 1) | (permuted >> 31)) & 0xFFFFFFFF


def print_byte_table(name, comment, values, per_line):
    print(f"// {comment}")
    print(f"constexpr std::array<std::uint8_t, {len(values)}> {name} = {{")
    for i in range(0, len(values), per_line):
        print("    " + ", ".join(f"{v:2d}" for v in values[i : i + per_line]) + ",")
    print("};")


def print_tables():
    check_tables()
    assert sp_entry(1, 0) == 0x01010400

    print("// clang-format off")
    print("// Generated by tools/gen_des_tables.py from the tables of FIPS 46-3.")
    print_byte_table(
        "kPc1",
        "Entry j: the key bit (0 = MSB of byte 0) that FIPS 46-3 PC-1 puts at bit j of C||D.",
        [b - 1 for b in PC1],
        7,
    )
    print()
    print_byte_table(
        "kPc2",
        "Entry j: the bit of rotated C||D that FIPS 46-3 PC-2 puts at round key bit j (0-based).",
        [b - 1 for b in PC2],
        6,
    )
    print()
    cumulative = [sum(SHIFTS[: i + 1]) for i in range(16)]
    print_byte_table(
        "kRotations",
        "Entry i: total left rotation of C and D for round i + 1 (FIPS 46-3 shifts, summed).",
        cumulative,
        16,
    )
    for k in range(1, 9):
        print()
        print(
            f"// SP{k}[x]: FIPS 46-3 S-box {k} of x at bits {4 * k - 3}..{4 * k}, through P, "
            f"rotated left by one bit."
        )
        print(f"constexpr std::array<std::uint32_t, 64> kSp{k} = {{")
        values = [sp_entry(k, x) for x in range(64)]
        for i in range(0, 64, 4):
            print("    " + ", ".join(f"0x{v:08X}" for v in values[i : i + 4]) + ",")
        print("};")
    print("// clang-format on")


def check(path):
    """Whether every table that print_tables writes (the clang-format markers aside) stands in
    the file at path exactly as written."""
    import contextlib
    import io

    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        print_tables()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = [line for line in printed.getvalue().split("\n") if "clang-format" not in line]
    tables = [table for table in "\n".join(lines).split("\n\n") if table.strip()]
    missing = [table.split("\n")[0] for table in tables if table not in text]
    for first in missing:
        print(f"{path}: table differs from the generator's: {first}", file=sys.stderr)
    return 1 if missing else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return check(sys.argv[2])
    print_tables()
    return 0


if __name__ == "__main__":
    sys.exit(main())
