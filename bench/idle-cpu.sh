#!/usr/bin/env bash
# With the popover closed Vistrel must hold no connection and run no timer. Runs the real
# `vistrel` of a build folder for 10 s after start-up, with one camera configured on a local
# listener, and prints the CPU time and context switches it used meanwhile and how many
# connections the camera saw (must be 0).
# Usage: bench/idle-cpu.sh BUILD_DIR   (needs Xvfb and trayer when DISPLAY is not set)
set -euo pipefail

build=${1:?usage: bench/idle-cpu.sh BUILD_DIR}
binary=$(cd "$build" && pwd)/src/vistrel
[ -x "$binary" ] || { echo "no vistrel in $build/src" >&2; exit 1; }
seconds=${IDLE_SECONDS:-10}
limit_ms=${IDLE_CPU_LIMIT_MS:-100}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    display=:$((500 + RANDOM % 400))
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 >/dev/null 2>&1 &
    pids+=($!)
fi

# A camera that only counts who connects.
python3 - "$work/port" "$work/connections" <<'PY' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
count = 0
while True:
    conn, _ = server.accept()
    count += 1
    open(sys.argv[2], "w").write(str(count))
    conn.close()
PY
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

mkdir -p "$work/config/vistrel" "$work/runtime"
chmod 700 "$work/runtime"
cat > "$work/config/vistrel/vistrel.conf" <<CONF
[General]
sources="@ByteArray([{\"id\":\"0F8D3C2A-5B7E-4C1D-9A6F-2E4B8D7C1A35\",\"name\":\"Bench\",\"kind\":\"mjpeg\",\"url\":\"http://127.0.0.1:$port/stream\",\"deviceID\":\"\",\"mirror\":false,\"interval\":2,\"inGrid\":true}])"
viewMode=single
CONF

HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb "$binary" >/dev/null 2>&1 &
app=$!
pids+=($app)
sleep 2 # start-up is not what this measures

ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
switches() { awk '/ctxt_switches/ {n += $2} END {print n}' "/proc/$app/status"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(switches)
sleep "$seconds"
kill -0 "$app" 2>/dev/null || { echo "vistrel ended early" >&2; exit 1; }
t1=$(ticks); s1=$(switches)

cpu_ms=$(( (t1 - t0) * 1000 / hz ))
connections=$(cat "$work/connections" 2>/dev/null || echo 0)
echo "idle ${seconds} s with the popover closed: CPU ${cpu_ms} ms, context switches $((s1 - s0)), camera connections ${connections}"
[ "$connections" -eq 0 ] || { echo "FAIL: a camera was contacted while the popover was closed" >&2; exit 1; }
[ "$cpu_ms" -le "$limit_ms" ] || { echo "FAIL: more than ${limit_ms} ms of CPU while idle" >&2; exit 1; }
