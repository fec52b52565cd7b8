#!/usr/bin/env bash
# Builds the plug-in, installs the bundle and velmora-render, renders a short
# demo through the installed copy, and draws the impulse response at the same
# settings. Usage: bash scripts/demo.sh
# Output: out/demo/dry.wav (the input), out/demo/wet.wav (through Velmora),
# out/demo/ir.wav and out/demo/ir.png (its impulse response and a picture).
#
# Like scripts/test-all.sh the work is a list of steps (STEPS at the bottom),
# each a function step_<name>; add a function and a list entry to extend it.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"
BUILD_DIR="${VELMORA_BUILD_DIR:-$ROOT/build}"
OUT_DIR="$ROOT/out/demo"
WORK_DIR="$OUT_DIR/parts"
RATE=48000
DRY="$OUT_DIR/dry.wav"
WET="$OUT_DIR/wet.wav"
IR="$OUT_DIR/ir.wav"
IR_PNG="$OUT_DIR/ir.png"
# A factory preset: a hall of about 4 s, stereo and smooth.
WET_CONTROLS=(--preset "Medium Hall")
PHRASE="Velmora. A stereo reverb, from a small room to a large hall."

# Only what building, installing and the demo need; the test tools are in
# scripts/deps.txt.
step_deps() {
    bash scripts/install-deps.sh scripts/deps-build.txt
}

step_build() {
    if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
        cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TOOLS=ON \
            -DVELMORA_BUILD_TESTS=OFF
    fi
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

# Where `cmake --install build` puts the bundle's parent directory.
lv2_install_dir() {
    local dir prefix
    dir="$(sed -n 's/^VELMORA_LV2_DIR:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
    prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
    [[ "$dir" == /* ]] && echo "$dir" || echo "$prefix/$dir"
}

step_install() {
    cmake --install "$BUILD_DIR"
    LV2_DIR="$(lv2_install_dir)"
    echo "demo: bundle installed in $LV2_DIR/velmora.lv2"
    # The render below must use this copy, not the build tree's.
    # The plug-in's URI, from the header the build configured.
    local bundle uri
    uri="$(sed -n 's/^#define VELMORA_URI "\(.*\)"$/\1/p' "$BUILD_DIR/generated/velmora_config.h")"
    [[ -n "$uri" ]] || { echo "demo: no VELMORA_URI in $BUILD_DIR/generated/velmora_config.h" >&2; return 1; }
    bundle="$(LV2_PATH="$LV2_DIR" lv2info "$uri" 2>/dev/null | sed -n 's|^\tBundle: *file://||p')"
    if [[ "$bundle" != "$LV2_DIR/velmora.lv2/" ]]; then
        echo "demo: lv2info does not find the installed bundle (got '$bundle')" >&2
        return 1
    fi
}

# Speech, then a few drum-like hits. No silence after them: velmora-render
# goes on until the reverb has died away.
step_input() {
    rm -rf "$WORK_DIR"
    mkdir -p "$WORK_DIR"
    local w="$WORK_DIR" s=(sox -V1)
    espeak-ng -w "$w/speech-raw.wav" "$PHRASE"
    "${s[@]}" "$w/speech-raw.wav" -r "$RATE" -c 2 -b 32 -e floating-point "$w/speech.wav" gain -n -6

    "${s[@]}" -n -r "$RATE" -c 2 -b 32 -e floating-point "$w/kick.wav" \
        synth 0.35 sine 160:45 fade q 0.002 0.35 0.3 gain -3
    "${s[@]}" -n -r "$RATE" -c 1 -b 32 -e floating-point "$w/snare-noise.wav" \
        synth 0.2 whitenoise fade q 0.001 0.2 0.18 gain -8
    "${s[@]}" -n -r "$RATE" -c 1 -b 32 -e floating-point "$w/snare-body.wav" \
        synth 0.2 sine 190 fade q 0.001 0.12 0.1 gain -10
    "${s[@]}" -m "$w/snare-noise.wav" "$w/snare-body.wav" -c 2 "$w/snare.wav"
    "${s[@]}" -n -r "$RATE" -c 2 -b 32 -e floating-point "$w/gap.wav" trim 0 0.6
    "${s[@]}" -n -r "$RATE" -c 2 -b 32 -e floating-point "$w/beat.wav" trim 0 0.25
    # Each hit padded to a quarter-second grid: kick, snare, kick, kick, snare.
    local hit
    for hit in kick snare; do
        "${s[@]}" "$w/$hit.wav" "$w/$hit-slot.wav" pad 0 0.4 trim 0 0.5
    done
    "${s[@]}" "$w/gap.wav" "$w/speech.wav" "$w/gap.wav" \
        "$w/kick-slot.wav" "$w/snare-slot.wav" "$w/kick-slot.wav" "$w/beat.wav" \
        "$w/kick-slot.wav" "$w/snare-slot.wav" "$DRY"
    echo "demo: input $DRY ($(soxi -D "$DRY") s, ${RATE} Hz stereo)"
}

# Where `cmake --install build` puts velmora-render.
render_tool() {
    echo "$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")/bin/velmora-render"
}

# The tails stop by themselves where the reverb has died away (--tail auto).
step_render() {
    LV2_PATH="$(lv2_install_dir)" "$(render_tool)" "${WET_CONTROLS[@]}" "$DRY" "$WET"
    [[ -s "$WET" ]] || { echo "demo: no output from velmora-render" >&2; return 1; }
}

# The reverb alone (Mix 2) at the demo's other settings, so the picture shows
# the decay rather than the dry impulse.
step_ir() {
    LV2_PATH="$(lv2_install_dir)" "$(render_tool)" "${WET_CONTROLS[@]}" --mix 2 --ir "$IR"
    /usr/bin/python3 analysis/plot-ir -o "$IR_PNG" "$IR"
}

step_report() {
    local tool dir
    tool="$(render_tool)"
    dir="$(dirname "$tool")"
    echo
    echo "Demo rendered through the installed plug-in ($tool$(printf ' %q' "${WET_CONTROLS[@]}")):"
    echo "  dry:     $DRY"
    echo "  wet:     $WET"
    echo "  IR:      $IR"
    echo "  picture: $IR_PNG"
    echo
    echo "Listen:    play $WET     (play is sox's; any audio player will do)"
    if [[ ":$PATH:" == *":$dir:"* ]]; then
        echo "Render:    velmora-render --preset \"Large Hall\" IN.wav OUT.wav"
    else
        echo "Render:    $tool --preset \"Large Hall\" IN.wav OUT.wav"
        echo "           ($dir is not on PATH; add it, e.g. in ~/.profile:"
        echo "            PATH=\"$dir:\$PATH\", to call velmora-render by name)"
    fi
    echo "Manual:    man velmora-render"
}

STEPS=(deps build install input render ir report)

# Sourced (by its test), it only defines the functions.
[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

mkdir -p "$OUT_DIR"
for step in "${STEPS[@]}"; do
    echo "==> $step"
    "step_$step"
done
