#!/usr/bin/env bash
# Builds everything in build/ and runs every test.
# Usage: bash scripts/test-all.sh [STEP...]
#   With no STEP, every step in STEPS runs; with some, only those, in the
#   order of STEPS (bash scripts/test-all.sh unit_tests fuzz). A step runs on
#   what earlier runs left in build*/: name configure and build too when the
#   tree is not built yet. JOBS sets the parallel jobs (default: nproc).
#
# The work is a list of named steps (STEPS at the bottom); each is a shell
# function step_<name> run with errexit in its own subshell. To add a step,
# write the function and add its name to the list. Steps in PREREQUISITES
# stop the run when they fail; any other failing step is recorded and the
# run goes on, so one broken suite doesn't hide the others.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"
BUILD_DIR="$ROOT/build"
JOBS="${JOBS:-$(nproc)}"
LOG_DIR="$BUILD_DIR/test-all"
CTEST_COUNTS="$LOG_DIR/ctest-counts"

# "PASSED FAILED SKIPPED" from the JUnit file of one ctest run (--output-junit),
# nothing if there is no such file. A test that did not run (skipped, or
# disabled) counts as skipped.
ctest_counts() {
    local junit="$1"
    [[ -s "$junit" ]] || return 0
    python3 - "$junit" <<'PY'
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status")
    if status == "run" and case.find("failure") is None:
        passed += 1
    elif status in ("notrun", "disabled") or case.find("skipped") is not None:
        skipped += 1
    else:
        failed += 1
print(passed, failed, skipped)
PY
}

# Runs ctest on a build tree and adds its counts to the summary.
run_ctest() {
    local dir="$1"; shift
    local junit
    junit="$(mktemp "$LOG_DIR/ctest.XXXXXX.xml")"
    local rc=0
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --output-junit "$junit" "$@" || rc=$?
    ctest_counts "$junit" >> "$CTEST_COUNTS"
    return "$rc"
}

step_deps() {
    bash scripts/install-deps.sh
}

# Every C/C++ source as .clang-format has it; changes nothing.
step_format() {
    bash scripts/format.sh --check || {
        echo "format: the files above differ from .clang-format; run: bash scripts/format.sh"
        return 1
    }
}

step_configure() {
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
        -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_TOOLS=ON -DVELMORA_BUILD_BENCH=ON
}

step_build() {
    cmake --build "$BUILD_DIR" -j"$JOBS"
}

step_unit_tests() {
    run_ctest "$BUILD_DIR"
}

# The whole suite again, built with address, undefined-behaviour and bounds
# sanitizers. lv2apply is an uninstrumented host loading the instrumented
# module, so it runs with the sanitizer runtime preloaded (and without leak
# checks, which would report the host's own allocations).
step_sanitize() {
    local dir="$BUILD_DIR-asan"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON \
        -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_TOOLS=ON -DVELMORA_BUILD_BENCH=OFF
    cmake --build "$dir" -j"$JOBS"
    local rc=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_ctest "$dir" -E '^host\.lv2apply$' || rc=$?
    LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0 \
        run_ctest "$dir" -R '^host\.lv2apply$' || rc=$?
    return "$rc"
}

# libFuzzer on the LV2 callbacks for a bounded time (VELMORA_FUZZ_SECONDS,
# default 60), in VELMORA_FUZZ_JOBS parallel jobs (default 2, the CI's
# cores) sharing one corpus that starts from the committed seeds; fails on
# any crash, sanitizer report, oracle finding, hang or memory blow-up. A
# session takes at most about 10 s here (1.7 M frames under the
# sanitizers), so a hang is one that runs 60 s: slower machines are no
# finding, and a slow unit writes no artifact before that. New inputs, crash artifacts and the jobs' logs stay in <build>-fuzz/run/.
# Sessions range from an instantiate alone to hundreds of thousands of
# frames, so the summary gives the audio frames run per second beside the
# sessions, all jobs together.
step_fuzz() {
    local dir="$BUILD_DIR-fuzz"
    cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_FUZZ=ON \
        -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_TOOLS=OFF -DVELMORA_BUILD_BENCH=OFF
    cmake --build "$dir" -j"$JOBS" --target velmora_fuzz
    local run="$dir/run" jobs="${VELMORA_FUZZ_JOBS:-2}" seconds="${VELMORA_FUZZ_SECONDS:-60}"
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/artifacts"
    local rc=0
    # Jobs write fuzz-<n>.log into the working directory.
    (cd "$run" && "$dir/fuzz/velmora_fuzz" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
        -timeout=60 -report_slow_units=60 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
        "$run/corpus" "$ROOT/fuzz/corpus" > "$run/log" 2>&1) || rc=$?
    grep -hE '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^Done' "$run"/fuzz-*.log || true
    local units frames
    units="$(sed -nE 's/^stat::number_of_executed_units:[[:space:]]*([0-9]+).*/\1/p' "$run"/fuzz-*.log \
        | awk '{ n += $1 } END { print n + 0 }')"
    frames="$(sed -nE 's/^stat::velmora_frames:[[:space:]]*([0-9]+).*/\1/p' "$run"/fuzz-*.log \
        | awk '{ n += $1 } END { print n + 0 }')"
    if [[ "$units" -gt 0 ]]; then
        echo "$units sessions, $((units / seconds)) sessions/s, $((frames / seconds)) frames/s in $jobs jobs" \
            > "$LOG_DIR/fuzz.note"
    fi
    if grep -qE 'ERROR: libFuzzer|SUMMARY: |velmora_fuzz finding' "$run"/fuzz-*.log; then
        rc=1
    fi
    if [[ $rc -ne 0 || -n "$(ls -A "$run/artifacts")" ]]; then
        tail -n 80 "$run"/fuzz-*.log
        # What failed, and each input as base64, for the summary: a CI log
        # may show no more than its end.
        {
            grep -hE 'velmora_fuzz finding|SUMMARY: |ERROR: libFuzzer|Slowest unit' "$run"/fuzz-*.log \
                | sort | uniq -c | head -n 8
            local a
            for a in $(ls "$run/artifacts" | head -n 4); do
                if [[ $(stat -c %s "$run/artifacts/$a") -le 8192 ]]; then
                    echo "$a (base64): $(base64 -w0 "$run/artifacts/$a")"
                else
                    echo "$a: $(stat -c %s "$run/artifacts/$a") bytes"
                fi
            done
        } > "$LOG_DIR/fuzz.detail"
        echo "fuzz: failed (exit $rc); inputs in $run/artifacts/ replay with:" \
             "$dir/fuzz/velmora_fuzz <file>"
        return 1
    fi
}

# The concurrency test under ThreadSanitizer; only the engine, the shell, the
# module and that test are built.
step_tsan() {
    local dir="$BUILD_DIR-tsan"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
        -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread \
        -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
        -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_TOOLS=OFF -DVELMORA_BUILD_BENCH=OFF
    cmake --build "$dir" -j"$JOBS" --target velmora_concurrency_tests
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$dir" -R '^Concurrency\.'
}

# The bundle, its Debian package and every test that needs no host program,
# cross-built for an ARM board (scripts/cross-build.sh) and run through
# qemu-user. Emulation is many times slower per sample, so the heavy tests
# run on less audio (VELMORA_LIGHT_TESTS=1), as under the sanitizers; the
# golden outputs run in full. qemu-user accepts RLIMIT_AS but does not apply
# it (its own allocations would fail), so the one test that needs the limit
# to bite is left out.
cross_step() {
    local arch="$1" dir="$BUILD_DIR-$1"
    JOBS="$JOBS" bash scripts/cross-build.sh "$arch" -DVELMORA_BUILD_TESTS=ON
    local deb
    deb="$(ls "$dir"/velmora_*_"$arch".deb)"
    [[ "$(dpkg-deb -f "$deb" Architecture)" == "$arch" ]]
    local contents
    contents="$(dpkg-deb -c "$deb")"
    grep -q '/usr/lib/lv2/velmora.lv2/velmora.so$' <<<"$contents"
    VELMORA_LIGHT_TESTS=1 run_ctest "$dir" -E '^MemoryLimit\.TooLittleForTheInstanceGivesNull$'
}

step_arm64() {
    cross_step arm64
}

step_armhf() {
    cross_step armhf
}

# Said after a step's result in the summary.
declare -A STEP_NOTES=(
    [arm64]="under qemu-user, heavy tests on less audio, the RLIMIT_AS test left out"
    [armhf]="under qemu-user, heavy tests on less audio, the RLIMIT_AS test left out"
)

PREREQUISITES=(deps configure build)
STEPS=(
    deps
    format
    configure
    build
    unit_tests
    sanitize
    fuzz
    tsan
    arm64
    armhf
)

# The steps to run for the names given, in the order of STEPS, one a line;
# fails on a name that is not a step.
select_steps() {
    local name step
    for name in "$@"; do
        if [[ " ${STEPS[*]} " != *" $name "* ]]; then
            echo "test-all: no step '$name'; the steps: ${STEPS[*]}" >&2
            return 2
        fi
    done
    for step in "${STEPS[@]}"; do
        if [[ $# -eq 0 || " $* " == *" $step "* ]]; then
            echo "$step"
        fi
    done
}

# Sourced (by its own test), it only defines the functions.
[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then
    sed -n '2,7s/^# \{0,1\}//p' "$0"
    echo "Steps: ${STEPS[*]}"
    exit 0
fi
selected="$(select_steps "$@")" || exit 2
mapfile -t RUN_STEPS <<<"$selected"

results=()
failed_steps=()
current=""
started=$SECONDS

summary() {
    local rc=$?
    echo
    echo "==================== test-all summary ===================="
    local r d
    for r in "${results[@]}"; do echo "  $r"; done
    for d in "$LOG_DIR"/*.detail; do
        [[ -f "$d" ]] || continue
        echo "  $(basename "$d" .detail) details:"
        sed 's/^/    /' "$d"
    done
    if [[ -n "$current" ]]; then
        echo "  $current: FAILED, stopped here (prerequisite of the later steps)"
        rc=1
    fi
    local passed=0 failed=0 skipped=0 p f s
    if [[ -f "$CTEST_COUNTS" ]]; then
        while read -r p f s; do
            passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + ${s:-0}))
        done < "$CTEST_COUNTS"
    fi
    echo "  total time: $((SECONDS - started)) s"
    if [[ $rc -eq 0 && ${#failed_steps[@]} -eq 0 ]]; then
        echo "  result: OK"
    else
        echo "  result: FAILED (${failed_steps[*]:-$current})"
        [[ $rc -eq 0 ]] && rc=1
    fi
    echo "tests: $passed passed, $failed failed, $skipped skipped"
    exit "$rc"
}
trap summary EXIT

mkdir -p "$LOG_DIR"
rm -f "$CTEST_COUNTS" "$LOG_DIR"/*.note "$LOG_DIR"/*.detail

for step in "${RUN_STEPS[@]}"; do
    echo
    echo "==> step $step"
    current="$step"
    t0=$SECONDS
    set +e
    ( set -euo pipefail; "step_$step" )
    rc=$?
    set -e
    took=$((SECONDS - t0))
    # A step may leave one line of figures for the summary.
    note=""
    if [[ -f "$LOG_DIR/$step.note" ]]; then
        note=", $(head -n1 "$LOG_DIR/$step.note")"
    fi
    if [[ $rc -eq 0 ]]; then
        results+=("$step: ok (${took} s${note})${STEP_NOTES[$step]:+, ${STEP_NOTES[$step]}}")
        current=""
        continue
    fi
    if [[ " ${PREREQUISITES[*]} " == *" $step "* ]]; then
        exit "$rc"
    fi
    results+=("$step: FAILED, exit $rc (${took} s${note})${STEP_NOTES[$step]:+, ${STEP_NOTES[$step]}}")
    failed_steps+=("$step")
    current=""
done
