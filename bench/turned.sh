#!/usr/bin/env bash
# CPU of a turned camera beside the same camera upright: `vistrel --probe` on a local 1080p MJPEG
# stream decoded to 800 px, with --rotate 0 and each quarter turn, side by side in the same run.
# Everything talks to 127.0.0.1 only.
#
# Usage: bench/turned.sh BUILD_DIR [RUNS]   (a Release build: the "bench" preset; RUNS default 5)
#
# Figures: CPU-ms per delivered frame of 300 unpaced frames minus a 1-frame run (start-up), the
# median of RUNS runs for each rotation (the rotations take turns within each run, so drift of the
# machine's speed falls on all of them alike), and each turn's ratio to the upright picture
# (target: <= 1.10). Then upright and a quarter turn paced at 15 fps for 20 s, PACED_RUNS times
# (default 3): % of one core and the ratio of the medians.
set -euo pipefail

build=${1:?usage: bench/turned.sh BUILD_DIR [RUNS]}
runs=${2:-5}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
probe=$build/src/vistrel
server=$here/../tests/support/mjpeg_server.py
data=${VISTREL_BENCH_DATA:-$build/bench-data}/peers
[ -x "$probe" ] || { echo "turned: $probe is missing (build the bench preset)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "turned: ffmpeg is needed" >&2; exit 1; }

# The same 1080p frames as compare-peers.sh (about 80 KB each), made once.
dir=$data/1080p
if [ ! -f "$dir/done" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=15" -frames:v 60 -q:v 4 "$dir/f%03d.jpg"
    touch "$dir/done"
fi

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

python3 "$server" --frames-dir "$dir" --lifetime 1800 --max-seconds 300 >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "turned: the stream server did not start" >&2; exit 1; }

# Runs a command; sets cpu_ms (user + system of all its threads, to the millisecond).
rusage_script='
import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, _, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write("%.6f %.6f %d\n" % (usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
'
measure() { # OUTFILE COMMAND...
    local out=$1
    shift
    python3 -c "$rusage_script" "$work/time" "$@" >"$out" 2>"$work/stderr" </dev/null || true
    read -r user sys _ <"$work/time"
    cpu_ms=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", (u + s) * 1000 }')
}
frames_in() { grep -c '^frame ' "$1" || true; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rotations="0 90 180 270"
base="http://127.0.0.1:$port/stream?fps=0&style=go2rtc&end=stall"
echo "-- unpaced: 1080p decoded to 800 px, 300 frames minus 1 frame, median of $runs runs"
for run in $(seq "$runs"); do
    for rotation in $rotations; do
        measure "$work/one" "$probe" --probe --kind mjpeg --url "$base&count=1&r=$rotation" --rotate "$rotation" \
            --max-pixel-size 800 --frames 1 --timeout 10
        one=$cpu_ms
        measure "$work/many" "$probe" --probe --kind mjpeg --url "$base&count=300&r=$rotation" --rotate "$rotation" \
            --max-pixel-size 800 --frames 300 --timeout 6
        delivered=$(frames_in "$work/many")
        shape=$(grep -m1 '^frame ' "$work/many" || echo "no frame")
        awk -v c=$((cpu_ms - one)) -v n="$delivered" 'BEGIN { if (n > 0) printf "%.4f\n", c / n; else print "nan" }' \
            >>"$work/per-$rotation"
        echo "$shape" >"$work/shape-$rotation"
    done
done
upright=$(median <"$work/per-0")
for rotation in $rotations; do
    per=$(median <"$work/per-$rotation")
    printf '  --rotate %-3s %s ms per frame (%s), ratio to upright %s  [runs: %s]\n' "$rotation" \
        "$(printf '%.3f' "$per")" "$(cat "$work/shape-$rotation")" \
        "$(awk -v a="$per" -v b="$upright" 'BEGIN { printf "%.3f", a / b }')" \
        "$(sort -n "$work/per-$rotation" | awk '{ printf "%s%.3f", (NR > 1 ? ", " : ""), $1 }')"
done

paced_runs=${PACED_RUNS:-3}
echo "-- paced: 1080p at 15 fps for 20 s (300 frames), decoded to 800 px, median of $paced_runs runs"
for run in $(seq "$paced_runs"); do
    for rotation in 0 90; do
        url="http://127.0.0.1:$port/stream?count=300&fps=15&end=close&style=go2rtc&who=paced$rotation-$run"
        measure "$work/paced" "$probe" --probe --kind mjpeg --url "$url" --rotate "$rotation" --max-pixel-size 800 \
            --frames 300 --timeout 21
        echo "$cpu_ms" >>"$work/paced-$rotation"
    done
done
for rotation in 0 90; do
    cpu=$(median <"$work/paced-$rotation")
    printf '  --rotate %-3s %6d ms CPU, %5.2f %% of one core  [runs: %s]\n' "$rotation" "$cpu" \
        "$(awk -v c="$cpu" 'BEGIN { print c / 20000 * 100 }')" "$(sort -n "$work/paced-$rotation" | paste -sd, -)"
done
printf '  ratio %s\n' "$(awk -v a="$(median <"$work/paced-90")" -v b="$(median <"$work/paced-0")" \
    'BEGIN { printf "%.3f", a / b }')"
echo "target: a quarter turn within 1.10 of upright"
