#!/usr/bin/env bash
# CPU and peak memory of the real application with the popover open in grid mode on N HLS
# cameras (720p H.264, 25 fps, the same local stream each), Vistrel and all its children together.
# Everything talks to 127.0.0.1 only.
#
# Usage: bench/player-grid.sh BUILD_DIR [N...]   (a Release build: the "bench" preset; needs Xvfb
#        and trayer when DISPLAY is not set; N defaults to "4 9")
#
# Each run opens the popover (--open), lets the players settle for GRID_SETTLE seconds (default
# 8), then measures GRID_SECONDS (default 20): CPU time of every thread of the process tree (% of
# one core), and the largest resident total of the tree (and its proportional total, where pages
# the processes share count once), sampled twice a second. Median of
# GRID_RUNS runs (default 3). The bound proposed: per tile at most twice the CPU and 0.8 of the
# resident memory of one mpv program playing the same stream with --vo=x11 in a 400-px window
# (bench/player-popover.sh measures it: 10.0 % and 147 MB here).
set -euo pipefail

build=${1:?usage: bench/player-grid.sh BUILD_DIR [N...]}
build=$(cd "$build" && pwd)
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(4 9)
data=${VISTREL_BENCH_DATA:-$build/bench-data}
settle=${GRID_SETTLE:-8}
seconds=${GRID_SECONDS:-20}
runs=${GRID_RUNS:-3}
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
[ -x "$binary" ] || bench_fail "no vistrel in $build/src"
command -v ffmpeg >/dev/null || bench_fail "needs ffmpeg"

bench_hls_stream $((settle + seconds + 30))
bench_display
bench_media_server "$stream_dir"
url=http://127.0.0.1:$media_port/stream.m3u8

for n in "${counts[@]}"; do
    : >"$work/cpu-$n"; : >"$work/peak-$n"; : >"$work/pss-$n"
    for run in $(seq "$runs"); do
        cameras=()
        for i in $(seq "$n"); do
            cameras+=("$(bench_camera "$(printf '6D1A2B3C-4D5E-4F60-8A9B-%012d' "$i")" "Tile $i" player "$url")")
        done
        bench_home "grid-$n" grid "${cameras[@]}"
        bench_start_app --open
        sleep "$settle"
        t0=$(bench_tree_ticks "$app")
        peak=0
        pss=0
        for _ in $(seq $((seconds * 2))); do
            sleep 0.5
            kill -0 "$app" 2>/dev/null || bench_fail "the application ended early"
            now=$(bench_tree_rss_kb "$app")
            [ "$now" -gt "$peak" ] && peak=$now
            now=$(bench_tree_pss_kb "$app")
            [ "$now" -gt "$pss" ] && pss=$now
        done
        t1=$(bench_tree_ticks "$app")
        cpu=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s * 100 }')
        players=$(($(bench_tree "$app" | wc -l) - 1))
        bench_stop_app
        echo "$cpu" >>"$work/cpu-$n"; echo "$((peak / 1024))" >>"$work/peak-$n"; echo "$((pss / 1024))" >>"$work/pss-$n"
        echo "  $n tiles, run $run: ${cpu} % CPU, peak $((peak / 1024)) MB resident ($((pss / 1024)) MB proportional)," \
            "${players} children"
    done
    echo "-- $n HLS tiles (720p, 25 fps), ${seconds} s, median of ${runs}:" \
        "$(bench_median <"$work/cpu-$n") % of one core, peak $(bench_median <"$work/peak-$n") MB resident" \
        "($(bench_median <"$work/pss-$n") MB proportional)"
done
