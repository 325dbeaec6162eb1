#!/bin/bash
# Every row of tessaly-cli, run on an emulated processor (qemu-user), gives what it gives on this
# one: the plain rows' ciphertexts byte for byte, and the chained rows' (whose first block comes
# from the clock) decrypt each other's files to the same plaintext.
#
#   emulated_round_trip.sh QEMU CPU TESSALY_CLI
set -euo pipefail

qemu=$1
cpu=$2
cli=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

native() { "$cli" "$@"; }
emulated() { "$qemu" -cpu "$cpu" "$cli" "$@"; }

printf 'passphrase under test\n' >"$work/pass"
# Text a little over one 64 KiB chunk and not a whole number of blocks, so that full chunks, a
# partial one and the final block all run; small, since emulation is slow.
for i in $(seq 1 1300); do
    printf 'line %05d of the plaintext under an emulated processor\n' "$i"
done >"$work/plain"
truncate -s 70001 "$work/plain"

# The rows and whether each is chained, from the program's own list.
rows=$(native algorithms | awk 'NR > 1 { print $1, ($0 ~ /\(CBC\)/ ? "chained" : "plain") }')
[ -n "$rows" ]

status=0
fail() {
    echo "$cpu, row $1: $2" >&2
    status=1
}

while read -r row mode; do
    for side in native emulated; do
        "$side" encrypt -q -a "$row" --passphrase-file "$work/pass" "$work/plain" "$work/$row.$side"
    done
    if [ "$mode" = plain ]; then
        cmp -s "$work/$row.native" "$work/$row.emulated" || fail "$row" "ciphertexts differ"
    fi
    # Each side decrypts both ciphertexts.
    for side in native emulated; do
        for made in native emulated; do
            out="$work/$row.$made.by-$side"
            "$side" decrypt -q -a "$row" --passphrase-file "$work/pass" "$work/$row.$made" "$out"
            cmp -s "$work/plain" "$out" || fail "$row" "$side decrypt of the $made ciphertext differs"
        done
    done
    echo "$cpu, row $row ($mode): same as native"
done <<<"$rows"
exit $status
