#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server on the first free
# display of :90..:99, and stops the server afterwards. The screen holds
# Studio's window at scale 2: X gives no pixels of a window off the screen.
# Usage: with-xvfb.sh COMMAND [ARGS...]
set -uo pipefail

tmp="$(mktemp -d)"
server=""
cleanup() {
    if [[ -n "$server" ]]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# Servers starting at the same moment on one display number can leave the
# survivor without its socket: the start, up to the first client that gets
# in, happens under a lock, and another number is tried if none gets in.
exec 9> /tmp/velmora-ui-xvfb.lock
flock -w 120 9 || true
for display in 90 91 92 93 94 95 96 97 98 99; do
    [[ -e "/tmp/.X${display}-lock" ]] && continue
    : > "$tmp/ready"
    # -displayfd writes the display number once the server accepts clients.
    Xvfb ":$display" -screen 0 2560x1600x24 -maxclients 256 -nolisten tcp -displayfd 3 \
        3> "$tmp/ready" 2> "$tmp/xvfb.log" &
    server=$!
    for _ in $(seq 1 600); do
        [[ -s "$tmp/ready" ]] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done
    if [[ -s "$tmp/ready" ]] && kill -0 "$server" 2>/dev/null \
        && xdpyinfo -display ":$display" > /dev/null 2>&1; then
        flock -u 9
        exec 9>&-
        export DISPLAY=":$display"
        "$@"
        rc=$?
        if [[ $rc -ne 0 ]]; then
            echo "with-xvfb: the command failed on :$display; the server's log:"
            cat "$tmp/xvfb.log"
        fi
        exit $rc
    fi
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
done
echo "with-xvfb: no free display in :90..:99" >&2
cat "$tmp/xvfb.log" >&2 2>/dev/null
exit 1
