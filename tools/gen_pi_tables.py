#!/usr/bin/env python3
"""Prints the hexadecimal digits of pi's fractional part as C++ table bodies.

Blowfish's initial P-array and S-boxes are the first 18 + 1024 32-bit words of those digits; the
key digest's seed buffer is the first 256 bytes. Pi is computed here with Machin's formula in
integer arithmetic, so the tables depend on nothing but this script.

Usage: tools/gen_pi_tables.py blowfish|digest
       tools/gen_pi_tables.py blowfish|digest --check FILE
exits 1 unless FILE holds the table body exactly as printed.
"""
import sys


def arctan_inv(x: int, one: int) -> int:
    """arctan(1/x) scaled by one."""
    total = term = one // x
    x2 = x * x
    n = 1
    sign = -1
    while term:
        term //= x2
        n += 2
        total += sign * (term // n)
        sign = -sign
    return total


def pi_fraction_hex(digits: int) -> str:
    guard = 64
    bits = digits * 4 + guard
    one = 1 << bits
    pi = 4 * (4 * arctan_inv(5, one) - arctan_inv(239, one))
    fraction = (pi - 3 * one) >> guard
    return format(fraction, "0{}x".format(digits))


def words(hex_digits: str, count: int) -> list:
    return [hex_digits[8 * i:8 * i + 8].upper() for i in range(count)]


def main() -> int:
    which = sys.argv[1] if len(sys.argv) > 1 else "blowfish"
    if len(sys.argv) == 4 and sys.argv[2] == "--check":
        import contextlib
        import io

        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            print_table(which)
        with open(sys.argv[3], encoding="utf-8") as f:
            if printed.getvalue() not in f.read():
                print(f"{sys.argv[3]}: the {which} table differs from the generator's",
                      file=sys.stderr)
                return 1
        return 0
    print_table(which)
    return 0


def print_table(which: str) -> None:
    if which == "blowfish":
        w = words(pi_fraction_hex(8 * (18 + 1024)), 18 + 1024)
        print("// P[0..17]")
        for i in range(0, 18, 6):
            print("    " + ", ".join("0x" + x for x in w[i:i + 6]) + ",")
        for box in range(4):
            print("// S%d[0..255]" % box)
            base = 18 + 256 * box
            for i in range(0, 256, 6):
                row = w[base + i:base + min(i + 6, 256)]
                print("    " + ", ".join("0x" + x for x in row) + ",")
    else:
        h = pi_fraction_hex(512)
        b = [h[2 * i:2 * i + 2].upper() for i in range(256)]
        for i in range(0, 256, 16):
            print("    " + ", ".join("0x" + x for x in b[i:i + 16]) + ",")


if __name__ == "__main__":
    sys.exit(main())
