#!/usr/bin/env bash
# test-all's count of passed, failed and skipped tests, from the JUnit report
# of a real ctest run of a small project with one test of each kind, and its
# choice of steps from the names it is given.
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
add_test(NAME off COMMAND true)
set_tests_properties(off PROPERTIES DISABLED TRUE)
add_test(NAME fails COMMAND false)
CMAKE
cmake -S "$work" -B "$work/build" > /dev/null
ctest --test-dir "$work/build" --output-junit "$work/junit.xml" > "$work/log" 2>&1 || true

# shellcheck source=../../scripts/test-all.sh
source "$root/scripts/test-all.sh"
fail() { echo "$*"; exit 1; }

counts="$(ctest_counts "$work/junit.xml")"
if [[ "$counts" != "2 1 2" ]]; then
    echo "expected '2 1 2' (passed failed skipped, the disabled test skipped), got '$counts' from:"
    cat "$work/junit.xml"
    exit 1
fi
# A run that left no report (ctest failed before any test) adds nothing.
[[ -z "$(ctest_counts "$work/missing.xml")" ]] || fail "counted a missing report"

# Steps run in the list's order whatever the order of the names; no name
# means every step; a name that is no step is refused.
[[ "$(select_steps fuzz unit_tests | tr '\n' ' ')" == "unit_tests fuzz " ]] \
    || fail "select_steps fuzz unit_tests gave: $(select_steps fuzz unit_tests | tr '\n' ' ')"
[[ "$(select_steps | wc -l)" -eq "${#STEPS[@]}" ]] || fail "no names did not select every step"
if select_steps unit_tests no_such_step > /dev/null 2>&1; then
    fail "an unknown step was accepted"
fi
echo "ok: $counts"
