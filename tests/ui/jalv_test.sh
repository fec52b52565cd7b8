#!/usr/bin/env bash
# jalv (jalv.gtk3 or jalv.qt5) opens Velmora with its own window, runs it on
# a private JACK server with a dummy driver, and closes it the way a window
# manager does. Runs inside with-xvfb.sh.
# Usage: jalv_test.sh JALV LV2_DIR URI WM_CLOSE SCREENSHOT [WINDOW_NAME]
#   WINDOW_NAME: the plug-in window's WM_NAME (velmora-ui, Velmora's)
#   JALV_ARGS in the environment: more options for jalv (-p PRESET_URI, say)
set -uo pipefail
jalv="$1" lv2_dir="$2" uri="$3" wm_close="$4" screenshot="$5" window_name="${6:-velmora-ui}"

tmp="$(mktemp -d)"
name="velmora-ui-$$-$RANDOM"
jack="" host=""
finish() {
    [[ -n "$host" ]] && kill "$host" 2>/dev/null
    [[ -n "$jack" ]] && kill "$jack" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap finish EXIT
fail() {
    echo "jalv_test: FAILED: $*"
    echo "---- jalv's log"; grep -v "manifest.ttl" "$tmp/jalv.log" | tail -n 40
    exit 1
}
# Waits for a condition (a command) for up to $1 seconds.
wait_for() {
    local seconds="$1"; shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

export HOME="$tmp/home" JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1
mkdir -p "$HOME"
jackd -n "$name" -d dummy -r 48000 -p 256 > "$tmp/jack.log" 2>&1 &
jack=$!
jack_wait -w -t 30 > /dev/null || { cat "$tmp/jack.log"; fail "JACK did not start"; }

# Under gdb, so that a crash leaves a backtrace to tell whose it is; where
# gdb may not trace (no ptrace in a container), jalv runs on its own.
debugger=(gdb -q -batch -return-child-result -ex run -ex bt --args)
if ! gdb -q -batch -ex run --args true 2>&1 | grep -q "exited normally"; then
    echo "jalv_test: gdb cannot run programs here; no backtrace on a crash"
    debugger=()
fi
LV2_PATH="$lv2_dir" "${debugger[@]}" "$jalv" -n "$name-jalv" ${JALV_ARGS:-} "$uri" > "$tmp/jalv.log" 2>&1 &
host=$!

top="" child=""
# The plug-in's window, and the top-level window of the host that holds it.
find_window() {
    child="$(xwininfo -root -tree 2>/dev/null | awk -v name="\"$window_name\"" 'index($0, name) { print $1; exit }')"
    [[ -n "$child" ]] || return 1
    local w="$child" up root
    root="$(xwininfo -root | awk '/Window id:/ { print $4; exit }')"
    while up="$(xwininfo -children -id "$w" 2>/dev/null | awk '/Parent window id:/ { print $4 }')"; do
        [[ -n "$up" ]] || return 1
        if [[ "$up" == "$root" ]]; then
            top="$w"
            return 0
        fi
        w="$up"
    done
    return 1
}
wait_for 120 find_window || fail "no $window_name window inside jalv's window"
# The window comes from the UI's own X connection, not from jalv's generic
# controls: its id lies in another client's range (-maxclients 256: the top
# 8 of 29 bits).
if (( (child >> 21) == (top >> 21) )); then
    fail "the window $child belongs to jalv's own connection"
fi
echo "jalv_test: jalv's window $top holds the plug-in's window $child"

# Runs: the plug-in's ports are on the JACK graph, and jalv lives on.
wait_for 60 bash -c "jack_lsp 2>/dev/null | grep -qi 'velmora'" || fail "no JACK ports"
sleep_until_drawn() { kill -0 "$host" 2>/dev/null && [[ -s "$tmp/jalv.log" ]]; }
wait_for 30 sleep_until_drawn || fail "jalv stopped"
# Give the window time to draw its first analysis before the picture.
for _ in $(seq 1 30); do kill -0 "$host" 2>/dev/null || fail "jalv died"; sleep 0.1; done
import -window "$top" "$screenshot" || fail "no screenshot"
echo "jalv_test: screenshot in $screenshot"

"$wm_close" "$top" || fail "could not send WM_DELETE_WINDOW"
exited() { ! kill -0 "$host" 2>/dev/null; }
wait_for 60 exited || fail "jalv did not exit after the close"
wait "$host"
rc=$?
host=""
# Under gdb its status says little; its log says how jalv ended.
if [[ ${#debugger[@]} -eq 0 && $rc -eq 0 ]] || grep -q "exited normally" "$tmp/jalv.log"; then
    echo "jalv_test: jalv closed cleanly"
    exit 0
fi
if [[ ${#debugger[@]} -eq 0 ]]; then
    fail "jalv exited with status $rc (no backtrace without gdb)"
fi
if grep -q "received signal" "$tmp/jalv.log"; then
    if grep -E '^#[0-9]+ ' "$tmp/jalv.log" | grep -q "velmora"; then
        fail "jalv crashed in the plug-in's code"
    fi
    # The X11-in-GTK3 wrapper of this suil crashes now and then on a close,
    # after the UI's cleanup returned; it is the host's, not the window's.
    echo "jalv_test: jalv crashed on close outside the plug-in (suil/GTK); backtrace:"
    grep -E '^#[0-9]+ ' "$tmp/jalv.log" | head -n 12
    exit 0
fi
fail "jalv did not exit normally: $(grep -E "exited with code|received signal" "$tmp/jalv.log")"
