#!/usr/bin/env bash
# Checks that the manual page and the bash completion name every command and option that
# tessaly-cli's own help lists, so that neither falls behind the program.
# Usage: docs_cover_cli.sh TESSALY_CLI MANUAL_PAGE COMPLETION
set -euo pipefail
cli=$1 manual=$2 completion=$3

# The manual page as text: roff's escaped hyphens as plain ones.
manual_text=$(sed 's/\\-/-/g' "$manual")
completion_text=$(<"$completion")
missing=0

mentions() { # mentions TEXT WORD: WORD stands alone somewhere in TEXT
    grep -qE -- "(^|[^A-Za-z0-9-])$2([^A-Za-z0-9-]|\$)" <<<"$1"
}

# options HELP: the option names of a CLI11 help text, one a line.
options() {
    awk '/^  -/ { print $1 }' <<<"$1" | tr ',' '\n' | sed 's/=.*//' | grep -E '^--?[A-Za-z]'
}

check() { # check WHAT WORD
    if ! mentions "$manual_text" "$2"; then
        echo "$(basename "$manual") does not name $1 $2"
        missing=1
    fi
    if ! mentions "$completion_text" "$2"; then
        echo "$(basename "$completion") does not complete $1 $2"
        missing=1
    fi
}

help=$("$cli" --help)
commands=$(awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }' \
    <<<"$help")
[[ -n "$commands" ]] || { echo "no commands found in tessaly-cli --help"; exit 1; }
for option in $(options "$help"); do
    check option "$option"
done
for command in $commands; do
    check command "$command"
    for option in $(options "$("$cli" "$command" --help)"); do
        check "option of $command:" "$option"
    done
done
exit $missing
