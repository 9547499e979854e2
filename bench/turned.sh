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
paced_runs=${PACED_RUNS:-3}
build=$(cd "$build" && pwd)
data=${VISTREL_BENCH_DATA:-$build/bench-data}/app
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
[ -x "$binary" ] || bench_fail "no vistrel in $build/src (build the bench preset)"
command -v ffmpeg >/dev/null || bench_fail "ffmpeg is needed"

bench_frames 1080p 1920x1080
bench_mjpeg_server "$frames" "$work/server.log" --lifetime 1800 --max-seconds 300

frames_in() { grep -c '^frame ' "$1" || true; }
probe() { # OUTFILE ROTATION URL FRAMES TIMEOUT
    bench_rusage "$1" "$binary" --probe --kind mjpeg --url "$3" --rotate "$2" --max-pixel-size 800 --frames "$4" \
        --timeout "$5"
}

rotations="0 90 180 270"
base="http://127.0.0.1:$port/stream?fps=0&style=go2rtc&end=stall"
echo "-- unpaced: 1080p decoded to 800 px, 300 frames minus 1 frame, median of $runs runs"
for _ in $(seq "$runs"); do
    for rotation in $rotations; do
        probe "$work/one" "$rotation" "$base&count=1&r=$rotation" 1 10
        one=$cpu_ms
        probe "$work/many" "$rotation" "$base&count=300&r=$rotation" 300 6
        awk -v c=$((cpu_ms - one)) -v n="$(frames_in "$work/many")" \
            'BEGIN { if (n > 0) printf "%.4f\n", c / n; else print "nan" }' >>"$work/per-$rotation"
        grep -m1 '^frame ' "$work/many" >"$work/shape-$rotation" || echo "no frame" >"$work/shape-$rotation"
    done
done
upright=$(bench_median <"$work/per-0")
for rotation in $rotations; do
    per=$(bench_median <"$work/per-$rotation")
    printf '  --rotate %-3s %.3f ms per frame (%s), ratio to upright %s  [runs: %s]\n' "$rotation" "$per" \
        "$(cat "$work/shape-$rotation")" "$(awk -v a="$per" -v b="$upright" 'BEGIN { printf "%.3f", a / b }')" \
        "$(sort -n "$work/per-$rotation" | awk '{ printf "%s%.3f", (NR > 1 ? ", " : ""), $1 }')"
done

echo "-- paced: 1080p at 15 fps for 20 s (300 frames), decoded to 800 px, median of $paced_runs runs"
for run in $(seq "$paced_runs"); do
    for rotation in 0 90; do
        probe "$work/paced" "$rotation" \
            "http://127.0.0.1:$port/stream?count=300&fps=15&end=close&style=go2rtc&who=paced$rotation-$run" 300 21
        echo "$cpu_ms" >>"$work/paced-$rotation"
    done
done
for rotation in 0 90; do
    cpu=$(bench_median <"$work/paced-$rotation")
    printf '  --rotate %-3s %6d ms CPU, %5.2f %% of one core  [runs: %s]\n' "$rotation" "$cpu" \
        "$(awk -v c="$cpu" 'BEGIN { print c / 20000 * 100 }')" "$(sort -n "$work/paced-$rotation" | paste -sd, -)"
done
printf '  ratio %s\n' "$(bench_ratio "$(bench_median <"$work/paced-90")" "$(bench_median <"$work/paced-0")")"
echo "target: a quarter turn within 1.10 of upright"
