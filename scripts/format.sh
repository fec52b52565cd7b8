#!/usr/bin/env bash
# Formats the project's C and C++ sources in place with .clang-format.
# Usage: bash scripts/format.sh [--check]
#   --check  change nothing; list the files that differ and fail if any do
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"

# Every tracked C/C++ source, and new ones not yet added (but not ignored).
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | sort -u)
# A deleted file that is still in the index is not there to format.
existing=()
for f in "${files[@]}"; do
    [[ -f "$f" ]] && existing+=("$f")
done
[[ ${#existing[@]} -eq 0 ]] && exit 0

if [[ "${1:-}" == "--check" ]]; then
    # One line per file that differs rather than every differing line.
    log="$(mktemp)"
    trap 'rm -f "$log"' EXIT
    rc=0
    "$CLANG_FORMAT" --dry-run -Werror "${existing[@]}" 2> "$log" || rc=$?
    if [[ $rc -ne 0 ]]; then
        sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' "$log" | sort -u
        grep -v 'code should be clang-formatted' "$log" | grep -E '^[^ ]+: error' || true
    fi
    exit "$rc"
else
    "$CLANG_FORMAT" -i "${existing[@]}"
fi
