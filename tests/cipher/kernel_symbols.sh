#!/bin/bash
# The processor-specific kernels of the cipher library keep to themselves: their objects define
# nothing weak (no inline function, template instance or other COMDAT copy that the linker could
# keep in place of the baseline one) and nothing that baseline code defines too. Otherwise a
# machine without the kernel's instructions could run that copy from baseline code and die of
# SIGILL.
#
#   kernel_symbols.sh NM LIBRARY [EXTRA_KERNEL_OBJECT...]
#
# LIBRARY is the static cipher library; its members named *_avx2, *_avx512, *_aesni and *_vaes
# are the kernels, the others baseline. The extra objects are kernels built apart (unoptimised).
set -euo pipefail

nm=$1
library=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/members"
(cd "$work/members" && ar x "$library")

is_kernel() {
    case $(basename "$1") in
        *_avx2.* | *_avx512.* | *_aesni.* | *_vaes.*) return 0 ;;
        *) return 1 ;;
    esac
}

# Symbols an object defines with external linkage: "TYPE NAME" lines.
defined() {
    "$nm" --defined-only --extern-only "$1" | awk 'NF >= 3 { print $2, $3 }'
}

kernels=()
: >"$work/baseline"
for object in "$work"/members/*.o; do
    if is_kernel "$object"; then
        kernels+=("$object")
    else
        defined "$object" | awk '{ print $2 }' >>"$work/baseline"
    fi
done
kernels+=("$@")
sort -u -o "$work/baseline" "$work/baseline"

if [ ${#kernels[@]} -eq 0 ]; then
    echo "no kernel objects in $library" >&2
    exit 1
fi

status=0
for object in "${kernels[@]}"; do
    name=$(basename "$object")
    # Weak (W, V and their undefined forms w, v) and unique (u) definitions.
    weak=$(defined "$object" | awk '$1 ~ /^[WVwvu]$/ { print $2 }')
    shared=$(defined "$object" | awk '{ print $2 }' | sort -u | comm -12 - "$work/baseline")
    for symbol in $weak; do
        echo "$name: weak definition: $(echo "$symbol" | c++filt)" >&2
    done
    for symbol in $shared; do
        echo "$name: also defined in baseline code: $(echo "$symbol" | c++filt)" >&2
    done
    if [ -n "$weak$shared" ]; then
        status=1
    else
        echo "$name: $(defined "$object" | wc -l) definitions, none weak or shared"
    fi
done
exit $status
