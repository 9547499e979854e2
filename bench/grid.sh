#!/usr/bin/env bash
# The grid's cost: the real application with the popover open in grid mode on N cameras of 720p
# MJPEG at 15 fps each (default 9) from a local server, beside the decode floor of the same
# pictures measured in the same run. Everything talks to 127.0.0.1 only.
#
# Usage: bench/grid.sh BUILD_DIR [CAMERAS]   (a Release build: the "bench" preset; needs Xvfb and
#        trayer when DISPLAY is not set)
#
# Each run lets the grid settle GRID_SETTLE seconds (default 4), then measures GRID_SECONDS
# (default 20): CPU time of all the application's threads as % of one core, and its peak resident
# memory. The floor is a bare TurboJPEG loop (jpeg_floor) decoding the same pictures whole (the
# scale the decoder picks for a 720p picture in a tile's budget of 960 pixels) at the rate the grid
# receives them. Figures are the median of GRID_RUNS runs (default 3), taken in turns. Goals: the
# application <= 1.25 x the floor, peak RSS <= 70 MB for nine cameras.
set -euo pipefail

build=${1:?usage: bench/grid.sh BUILD_DIR [CAMERAS]}
build=$(cd "$build" && pwd)
cameras=${2:-9}
settle=${GRID_SETTLE:-4}
seconds=${GRID_SECONDS:-20}
runs=${GRID_RUNS:-3}
fps=15
data=${VISTREL_BENCH_DATA:-$build/bench-data}/app
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
floor=$build/bench/jpeg_floor
[ -x "$binary" ] || bench_fail "no vistrel in $build/src (build the bench preset)"
[ -x "$floor" ] || bench_fail "no jpeg_floor in $build/bench (build the bench preset)"
command -v ffmpeg >/dev/null || bench_fail "ffmpeg is needed"

bench_display
bench_frames 720p 1280x720
bench_mjpeg_server "$frames" "$work/server.log" --max-seconds 3600

list=()
for i in $(seq "$cameras"); do
    list+=("$(bench_camera "$(printf '0F8D3C2A-5B7E-4C1D-9A6F-%012d' "$i")" "Cam $i" mjpeg \
        "http://127.0.0.1:$port/stream?count=0&fps=$fps&style=go2rtc&who=$i")")
done
bench_home grid grid "${list[@]}"

# The floor: ms of CPU per picture, decoded whole, at the grid's pace.
floor_cpu() {
    local line ms
    line=$("$floor" "$frames/all.mjpeg" 0 5)
    ms=$(printf '%s\n' "$line" | awk '{print $1}')
    floor_ms=$(awk -v ms="$ms" 'BEGIN { printf "%.2f", ms / 60 }')
    cpu=$(awk -v per="$floor_ms" -v n="$cameras" -v fps="$fps" 'BEGIN { printf "%.1f", per * n * fps / 10 }')
}

: >"$work/app-cpu"; : >"$work/app-rss"; : >"$work/floor-cpu"; : >"$work/floor-ms"
for i in $(seq "$runs"); do
    bench_start_app --open
    sleep "$settle"
    kill -0 "$app" 2>/dev/null || bench_fail "the application ended early"
    open=$(grep -c ' request /stream' "$work/server.log" || true)
    bench_cpu "$app" "$seconds"
    rss=$(awk -v k="$(bench_hwm_kb "$app")" 'BEGIN { printf "%.0f", k / 1024 }')
    bench_stop_app
    echo "$cpu" >>"$work/app-cpu"; echo "$rss" >>"$work/app-rss"
    echo "  run $i: vistrel ${cpu} % CPU, peak ${rss} MB (${open} connections so far)"
    floor_cpu
    echo "$cpu" >>"$work/floor-cpu"; echo "$floor_ms" >>"$work/floor-ms"
    echo "  run $i: floor   ${cpu} % CPU (${floor_ms} ms a picture)"
done

ac=$(bench_median <"$work/app-cpu"); ar=$(bench_median <"$work/app-rss")
fc=$(bench_median <"$work/floor-cpu"); fm=$(bench_median <"$work/floor-ms")
echo "-- grid of $cameras cameras, 720p MJPEG at $fps fps each, ${seconds} s, median of ${runs}"
printf '  vistrel (grid popover)   %6s %% of one core  peak %4s MB resident\n' "$ac" "$ar"
printf '  decode floor (whole)     %6s %% of one core  (%s ms a picture)\n' "$fc" "$fm"
echo "  vistrel/floor $(bench_ratio "$ac" "$fc") (goal <= 1.25); peak RSS goal <= 70 MB for nine cameras"
