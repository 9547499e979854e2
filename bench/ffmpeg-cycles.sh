#!/usr/bin/env bash
# A thousand start/stop cycles of an ffmpeg camera in one process (bench/ffmpeg_cycles): open
# files and threads must come back to where they began, and no ffmpeg may be left, not even as a
# zombie. The camera is a local MJPEG stream over HTTP on 127.0.0.1.
#
# Usage: bench/ffmpeg-cycles.sh BUILD_DIR [CYCLES]   (a bench build; CYCLES default 1000)
set -euo pipefail

build=${1:?usage: bench/ffmpeg-cycles.sh BUILD_DIR [CYCLES]}
build=$(cd "$build" && pwd)
cycles=${2:-1000}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/bench/ffmpeg_cycles
data=${VISTREL_BENCH_DATA:-$build/bench-data}/cycles
[ -x "$tool" ] || { echo "ffmpeg-cycles: $tool is missing (build the bench preset)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg-cycles: ffmpeg is needed" >&2; exit 1; }

if [ ! -f "$data/done" ]; then
    rm -rf "$data" && mkdir -p "$data"
    ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=640x360:rate=15 -frames:v 15 -q:v 5 "$data/f%03d.jpg"
    touch "$data/done"
fi

work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
python3 "$here/../tests/support/mjpeg_server.py" --frames-dir "$data" --lifetime 1800 --max-seconds 60 \
    >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "ffmpeg-cycles: the stream server did not start" >&2; exit 1; }

"$tool" "http://127.0.0.1:$port/stream?count=0&fps=15&style=go2rtc" "$cycles"
