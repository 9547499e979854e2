#!/usr/bin/env bash
# CPU and memory of an HLS camera shown in the popover, next to the mpv player playing the same
# stream in a window of the same width with the same options, and next to the same camera turned,
# in the same run. Everything talks to 127.0.0.1 only.
#
# Usage: bench/player-popover.sh BUILD_DIR   (a Release build: the "bench" preset; needs Xvfb,
#        trayer and xdotool when DISPLAY is not set, and the mpv player for the peer)
#
# The stream: 720p H.264 (testsrc2, 25 fps, one-second segments) as an HLS playlist. Each run
# starts Vistrel with the popover closed and reads its memory, opens the popover with a click on
# the tray icon, lets the player settle for PLAYER_SETTLE seconds (default 5), then measures
# PLAYER_SECONDS (default 20) of playback: CPU time of all the threads of Vistrel and its children
# (as % of one core) and their resident memory at the end; then it closes the popover and reads
# the memory again 5 s later. The peers: mpv drawing with OpenGL (software rendering where the
# machine has no GPU, as here), and mpv drawing with X11's own shared-memory images (what a
# player child embedded by window id would draw with). Figures are the median of PLAYER_RUNS
# runs (default 3), taken in turns; the goal is vistrel/mpv CPU <= 1.1.
#
# The turned camera (left out with PLAYER_TURNED=0), measured the same way in the same runs:
# turned 180° and flipped (400 × 225 on screen, a turn that keeps the shape) beside it upright;
# a quarter turn clockwise (on its side: 281 × 500, the popover's height limit) beside it upright
# in a 500-px popover (500 × 281: the very size the child draws the quarter turn at, unturned).
# Goal: each turn within 1.1 of its upright floor.
set -euo pipefail

build=${1:?usage: bench/player-popover.sh BUILD_DIR}
build=$(cd "$build" && pwd)
data=${VISTREL_BENCH_DATA:-$build/bench-data}
settle=${PLAYER_SETTLE:-5}
seconds=${PLAYER_SECONDS:-20}
runs=${PLAYER_RUNS:-3}
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
[ -x "$binary" ] || bench_fail "no vistrel in $build/src"
command -v ffmpeg >/dev/null && command -v xdotool >/dev/null || bench_fail "needs ffmpeg and xdotool"
if ! command -v mpv >/dev/null; then
    echo "player-popover: the mpv player is not installed (apt install mpv): skipped"
    exit 0
fi

# The stream, long enough that no run reaches its end.
bench_hls_stream $((settle + seconds + 30))
bench_display
bench_media_server "$stream_dir"
url=http://127.0.0.1:$media_port/stream.m3u8

mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# Measures a running process with its children: sets cpu (% of one core), rss and pss (MB).
measure() { # PID
    sleep "$settle"
    kill -0 "$1" 2>/dev/null || bench_fail "the player ended early"
    local t0 t1
    t0=$(bench_tree_ticks "$1")
    sleep "$seconds"
    kill -0 "$1" 2>/dev/null || bench_fail "the player ended early"
    t1=$(bench_tree_ticks "$1")
    cpu=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s * 100 }')
    rss=$(mb "$(bench_tree_rss_kb "$1")")
    pss=$(mb "$(bench_tree_pss_kb "$1")")
}

run_vistrel() { # [WIDTH ROTATION FLIP]
    popover_width=${1:-400} bench_home player single \
        "$(bench_camera 5C3F1E2A-7B4D-4E6F-8A9B-1C2D3E4F5A6B Bench player "$url" 2 "${2:-0}" "${3:-false}")"
    bench_start_app
    bench_wait 15 bench_icon >/dev/null || bench_fail "no tray icon"
    read -r ix iy < <(bench_icon)
    sleep 2
    before=$(mb "$(bench_tree_rss_kb "$app")")
    xdotool mousemove "$ix" "$iy" click 1
    measure "$app"
    xdotool mousemove "$ix" "$iy" click 1
    sleep 5
    after=$(mb "$(bench_tree_rss_kb "$app")")
    children=$(bench_children "$app")
    bench_stop_app
}

run_mpv() { # VO...
    # The options Vistrel gives libmpv, in a 400 × 225 window.
    mpv --no-config --really-quiet "$@" --geometry=400x225 --mute=yes --audio=no --ytdl=no \
        --demuxer-readahead-secs=1 --cache-secs=1 --hwdec=no --sws-fast=yes --keep-open=yes --osc=no \
        --load-scripts=no --load-stats-overlay=no --load-osd-console=no --load-auto-profiles=no \
        --input-default-bindings=no "$url" >/dev/null 2>&1 &
    local peer=$!
    bench_pids+=($peer)
    measure "$peer"
    kill "$peer"
    wait "$peer" 2>/dev/null || true
}

turned=${PLAYER_TURNED:-1}
for f in vistrel-cpu vistrel-rss vistrel-pss vistrel-before vistrel-after gl-cpu gl-rss x11-cpu x11-rss \
    half-turn-cpu quarter-turn-cpu upright-500-cpu; do
    : >"$work/$f"
done
for i in $(seq "$runs"); do
    run_vistrel
    echo "$cpu" >>"$work/vistrel-cpu"; echo "$rss" >>"$work/vistrel-rss"; echo "$pss" >>"$work/vistrel-pss"
    echo "$before" >>"$work/vistrel-before"; echo "$after" >>"$work/vistrel-after"
    echo "  run $i: vistrel ${cpu} % CPU, ${rss} MB (${pss} MB proportional); ${before} MB before opening," \
        "${after} MB 5 s after closing, ${children} children left"
    if [ "$turned" != 0 ]; then
        run_vistrel 400 180 true
        echo "$cpu" >>"$work/half-turn-cpu"
        run_vistrel 400 90 false
        echo "$cpu" >>"$work/quarter-turn-cpu"
        echo "  run $i: vistrel turned 180° and flipped $(tail -1 "$work/half-turn-cpu") % CPU," \
            "a quarter turn ${cpu} % CPU"
        run_vistrel 500 0 false
        echo "$cpu" >>"$work/upright-500-cpu"
        echo "  run $i: vistrel upright at 500 px ${cpu} % CPU"
    fi
    # EGL: mpv finds no GLX under Xvfb.
    run_mpv --vo=gpu --gpu-context=x11egl
    echo "$cpu" >>"$work/gl-cpu"; echo "$rss" >>"$work/gl-rss"
    echo "  run $i: mpv (gpu)  ${cpu} % CPU, ${rss} MB"
    run_mpv --vo=x11
    echo "$cpu" >>"$work/x11-cpu"; echo "$rss" >>"$work/x11-rss"
    echo "  run $i: mpv (x11)  ${cpu} % CPU, ${rss} MB"
done

median() { bench_median <"$work/$1"; }
vc=$(median vistrel-cpu); gc=$(median gl-cpu); xc=$(median x11-cpu)
echo "-- 720p H.264 HLS at 400 px wide, ${seconds} s of playback, median of ${runs}"
printf '  vistrel and children (popover)  %6s %% of one core  %5s MB resident (%s MB proportional)\n' \
    "$vc" "$(median vistrel-rss)" "$(median vistrel-pss)"
printf '  mpv --vo=gpu (400 px)           %6s %% of one core  %5s MB resident\n' "$gc" "$(median gl-rss)"
printf '  mpv --vo=x11 (400 px)           %6s %% of one core  %5s MB resident\n' "$xc" "$(median x11-rss)"
echo "  vistrel/mpv-gpu CPU $(bench_ratio "$vc" "$gc") (goal <= 1.1); vistrel/mpv-x11 CPU $(bench_ratio "$vc" "$xc")"
echo "  memory before the first opening $(median vistrel-before) MB, 5 s after closing $(median vistrel-after) MB" \
    "(goal: at most 15 MB more)"
if [ "$turned" != 0 ]; then
    hc=$(median half-turn-cpu); qc=$(median quarter-turn-cpu); uc=$(median upright-500-cpu)
    echo "-- the same camera turned, Vistrel and children"
    printf '  180 deg and flipped (400 x 225)  %6s %% of one core, %s of upright (goal <= 1.1)\n' "$hc" \
        "$(bench_ratio "$hc" "$vc")"
    printf '  90 deg (281 x 500)               %6s %% of one core, %s of upright at 500 px (%s %%; goal <= 1.1)\n' \
        "$qc" "$(bench_ratio "$qc" "$uc")" "$uc"
fi
