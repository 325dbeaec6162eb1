#!/usr/bin/env bash
# Runs built programs as a user would after installing them: both print their version, and
# tessaly-cli encrypts and decrypts a file under every row and finds its Chinese catalog.
#
#   programs_run.sh BINDIR        BINDIR holds tessaly-cli and, when the window was built, tessaly
set -euo pipefail
bin=$1
cli=$bin/tessaly-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "programs_run: $*" >&2
    status=1
}

"$cli" --version | grep -q '^tessaly-cli ' || fail "$cli --version printed no version"

printf 'a passphrase for the round trip\n' >"$work/pass"
# Text (which no row warns about as a wrong passphrase's output) over more than one 64 KiB chunk
# and not a whole number of blocks, so the final block carries a part.
for i in $(seq 1 2000); do
    printf 'line %05d of the file an installed tessaly-cli encrypts and decrypts\n' "$i"
done >"$work/plain"
truncate -s 100003 "$work/plain"
rows=$("$cli" algorithms | awk 'NR > 1 { print $1 }')
[ -n "$rows" ] || fail "tessaly-cli algorithms listed no row"
for row in $rows; do
    "$cli" encrypt -q -a "$row" --passphrase-file "$work/pass" "$work/plain" "$work/$row.enc" ||
        fail "row $row: encrypt failed"
    "$cli" decrypt -q -a "$row" --passphrase-file "$work/pass" "$work/$row.enc" "$work/$row.dec" ||
        fail "row $row: decrypt failed"
    cmp -s "$work/plain" "$work/$row.dec" || fail "row $row: the round trip changed the file"
done

# The catalogs are found beside the program, wherever it was installed.
LANGUAGE=zh_CN LC_ALL=C.UTF-8 "$cli" --help | grep -q '用法\|加密' ||
    fail "tessaly-cli does not find its Chinese catalog"

if [ -x "$bin/tessaly" ]; then
    QT_QPA_PLATFORM=offscreen "$bin/tessaly" --version | grep -q '^tessaly ' ||
        fail "$bin/tessaly --version printed no version"
fi
((status == 0)) && echo "programs_run: $bin runs, every row round-trips"
exit $status
