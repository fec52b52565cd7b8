#!/bin/sh
# Where the plug-in's time goes, function by function, while velmora_bench
# runs one benchmark (default: the default controls with 256-frame blocks).
#
# perf samples on the cpu-clock timer, so it works in virtual machines that
# expose no hardware counters. Without perf it falls back to callgrind,
# which counts instructions instead of time.
#
# usage: bench/profile.sh [build-dir] [benchmark-regex]
#   PROFILE_LINES=1  also break velmora.so down by source line (slow; needs
#                    a build with -g in CMAKE_CXX_FLAGS, which does not change
#                    the generated code)
set -eu

build=${1:-build-bench}
filter=${2:-'^run/default/256$'}
bench="$build/bench/velmora_bench"
if [ ! -x "$bench" ]; then
    echo "profile.sh: no $bench; configure with -DVELMORA_BUILD_BENCH=ON and build it" >&2
    exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if command -v perf >/dev/null 2>&1 && perf record -q -e cpu-clock -o "$out/probe" true >/dev/null 2>&1; then
    perf record -q -e cpu-clock -F 4000 -o "$out/perf.data" \
        "$bench" --benchmark_filter="$filter" --benchmark_min_time=5
    echo "== self time by function, % of all samples (perf, cpu-clock)"
    perf report -i "$out/perf.data" --no-children --sort dso,symbol --stdio --percent-limit 0.3 \
        2>/dev/null | grep -v '^#' | grep -v '^$'
    if [ "${PROFILE_LINES:-0}" = 1 ]; then
        echo "== velmora.so by source line, % of all samples"
        perf report -i "$out/perf.data" --no-children --dsos velmora.so --sort srcline --stdio \
            --percent-limit 0.3 2>/dev/null | grep -v '^#' | grep -v '^$'
    fi
elif command -v valgrind >/dev/null 2>&1; then
    valgrind -q --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
        "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.2
    echo "== instructions by function (callgrind)"
    callgrind_annotate "$out/callgrind.out" | head -40
else
    echo "profile.sh: neither perf (linux-perf) nor valgrind is installed" >&2
    exit 2
fi
