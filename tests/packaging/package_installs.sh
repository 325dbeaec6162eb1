#!/usr/bin/env bash
# Checks a built Debian package as a user gets it: it holds what `cmake --install` installs from
# the same build, file for file, including every piece a desktop and a shell look for; and the
# programs unpacked from it (dpkg -x into a scratch root) run.
#
#   package_installs.sh DEB BUILD_DIR
set -euo pipefail
deb=$1
build=$2
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "package_installs: $*" >&2
    status=1
}

dpkg -x "$deb" "$work/root"
DESTDIR="$work/install" cmake --install "$build" --prefix /usr >/dev/null

list() { (cd "$1" && find . \( -type f -o -type l \) | sort); }
list "$work/root" >"$work/package.list"
list "$work/install" >"$work/install.list"
if ! diff -u "$work/install.list" "$work/package.list" >"$work/diff"; then
    fail "the package and cmake --install hold different files:"
    cat "$work/diff" >&2
fi

for file in usr/bin/tessaly usr/bin/tessaly-cli \
    usr/share/man/man1/tessaly.1.gz usr/share/man/man1/tessaly-cli.1.gz \
    usr/share/bash-completion/completions/tessaly-cli \
    usr/share/applications/tessaly.desktop \
    usr/share/metainfo/example.tessaly.Tessaly.metainfo.xml \
    usr/share/icons/hicolor/256x256/apps/tessaly.png \
    usr/share/icons/hicolor/scalable/apps/tessaly.svg \
    usr/share/locale/zh_CN/LC_MESSAGES/tessaly-cli.mo \
    usr/share/doc/tessaly/copyright; do
    grep -qxF "./$file" "$work/package.list" || fail "the package lacks $file"
done

"$here/programs_run.sh" "$work/root/usr/bin" || status=1
((status == 0)) && echo "package_installs: $(basename "$deb") holds what cmake --install does, and runs"
exit $status
