#!/usr/bin/env bash
# With the popover closed Vistrel must hold no connection and run no timer. Runs the real
# `vistrel` of a build folder for 10 s after start-up, with one camera configured on a local
# listener, and prints the CPU time and context switches it used meanwhile and how many
# connections the camera saw (must be 0).
# Usage: bench/idle-cpu.sh BUILD_DIR   (needs Xvfb and trayer when DISPLAY is not set)
set -euo pipefail

build=${1:?usage: bench/idle-cpu.sh BUILD_DIR}
build=$(cd "$build" && pwd)
seconds=${IDLE_SECONDS:-10}
limit_ms=${IDLE_CPU_LIMIT_MS:-100}
data=${VISTREL_BENCH_DATA:-$build/bench-data}/app
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
[ -x "$binary" ] || bench_fail "no vistrel in $build/src"

bench_display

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
bench_pids+=($!)
bench_wait 5 test -s "$work/port" || bench_fail "the counting camera did not start"
port=$(cat "$work/port")

bench_home idle single "$(bench_camera 0F8D3C2A-5B7E-4C1D-9A6F-2E4B8D7C1A35 Bench mjpeg "http://127.0.0.1:$port/stream")"
bench_start_app
sleep 2 # start-up is not what this measures

t0=$(bench_ticks "$app"); s0=$(bench_switches "$app")
sleep "$seconds"
kill -0 "$app" 2>/dev/null || bench_fail "vistrel ended early"
t1=$(bench_ticks "$app"); s1=$(bench_switches "$app")

cpu_ms=$(( (t1 - t0) * 1000 / hz ))
connections=$(cat "$work/connections" 2>/dev/null || echo 0)
echo "idle ${seconds} s with the popover closed: CPU ${cpu_ms} ms, context switches $((s1 - s0)), camera connections ${connections}"
[ "$connections" -eq 0 ] || { echo "FAIL: a camera was contacted while the popover was closed" >&2; exit 1; }
[ "$cpu_ms" -le "$limit_ms" ] || { echo "FAIL: more than ${limit_ms} ms of CPU while idle" >&2; exit 1; }
