#!/usr/bin/env bash
# The first picture's delay: the time from a click on the tray icon to the first camera picture
# painted in the popover, with one 720p MJPEG camera at 15 fps on a local server, in the real
# application. Everything talks to 127.0.0.1 only.
#
# Usage: bench/first-picture.sh BUILD_DIR   (a Release build: the "bench" preset; needs Xvfb,
#        trayer and xdotool when DISPLAY is not set)
#
# The application writes its timing marks (the logging category vistrel.timing): "open" when the
# shell acts on the click, "connect" when the camera's connection starts, "popover-painted" at
# the popover's first paint and "picture-painted" when a picture is painted after none. Each of
# FIRST_RUNS clicks (default 10) opens the popover; the next click closes it. Figures: the median
# of click -> picture (goal <= 150 ms on loopback), click -> open, and whether the connection
# started before the popover's first paint (goal: every time).
set -euo pipefail

build=${1:?usage: bench/first-picture.sh BUILD_DIR}
build=$(cd "$build" && pwd)
runs=${FIRST_RUNS:-10}
data=${VISTREL_BENCH_DATA:-$build/bench-data}/app
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
[ -x "$binary" ] || bench_fail "no vistrel in $build/src (build the bench preset)"
command -v xdotool >/dev/null || bench_fail "needs xdotool"

bench_display
bench_frames 720p 1280x720
bench_mjpeg_server "$frames" "$work/server.log" --max-seconds 3600
bench_home first single "$(bench_camera 5C3F1E2A-7B4D-4E6F-8A9B-1C2D3E4F5A6B Porch mjpeg \
    "http://127.0.0.1:$port/stream?count=0&fps=15&style=go2rtc")"
VISTREL_TIMING=1 bench_start_app
bench_wait 15 bench_icon >/dev/null || bench_fail "no tray icon"
read -r ix iy < <(bench_icon)
sleep 2 # start-up is not what this measures

marks() { grep -c "^timing $1 " "$home/app.log" || true; }
# The time of the n-th mark of a kind.
mark_at() { grep "^timing $1 " "$home/app.log" | sed -n "${2}p" | awk '{print $3}'; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'; }

: >"$work/picture"; : >"$work/open"; : >"$work/order"
for i in $(seq "$runs"); do
    n=$(($(marks picture-painted) + 1))
    clicked=$(date +%s.%N)
    xdotool mousemove "$ix" "$iy" click 1
    bench_wait 10 test "$(marks picture-painted)" -ge "$n" || bench_fail "no picture after click $i"
    open=$(mark_at open "$i")
    picture=$(mark_at picture-painted "$n")
    connect=$(awk -v t="$open" '$1 == "timing" && $2 == "connect" && $3 >= t { print $3; exit }' "$home/app.log")
    painted=$(mark_at popover-painted "$i")
    ms "$clicked" "$picture" >>"$work/picture"
    ms "$clicked" "$open" >>"$work/open"
    before=$(awk -v c="$connect" -v p="$painted" 'BEGIN { print (c != "" && c <= p) ? "yes" : "no" }')
    echo "$before" >>"$work/order"
    echo "  click $i: picture $(ms "$clicked" "$picture") ms, shell $(ms "$clicked" "$open") ms," \
        "connection $(ms "$clicked" "$connect") ms, popover painted $(ms "$clicked" "$painted") ms"
    # Close it, and let the connection go, before the next click.
    sleep 0.5
    xdotool mousemove "$ix" "$iy" click 1
    sleep 1
done

echo "-- first picture after a click on the tray icon, 720p MJPEG at 15 fps on loopback, median of $runs"
echo "  click -> first picture painted  $(bench_median <"$work/picture") ms (goal <= 150 ms)"
echo "  click -> popover opening        $(bench_median <"$work/open") ms"
echo "  connection started before the popover's first paint: $(grep -c yes "$work/order" || true) of $runs"
