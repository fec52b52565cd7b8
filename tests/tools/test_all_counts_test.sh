#!/usr/bin/env bash
# test-all's count of passed, failed and skipped tests, from a real ctest run
# of a small project with one test of each kind.
#   test_all_counts_test.sh REPO_ROOT
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(counts NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME passes_too COMMAND true)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME fails COMMAND false)
CMAKE
cmake -S "$work" -B "$work/build" > /dev/null
ctest --test-dir "$work/build" > "$work/log" 2>&1 || true

# shellcheck source=../../tools/test-all.sh
source "$root/tools/test-all.sh"
counts="$(ctest_counts "$work/log")"
if [[ "$counts" != "2 1 1" ]]; then
    echo "expected '2 1 1' (passed failed skipped), got '$counts' from:"
    cat "$work/log"
    exit 1
fi
# A log without a result line adds nothing.
echo "no tests" > "$work/empty"
[[ -z "$(ctest_counts "$work/empty")" ]] || { echo "counted a log with no result"; exit 1; }
echo "ok: $counts"
