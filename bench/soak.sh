#!/usr/bin/env bash
# A long day with the popover open: the grid with two MJPEG cameras (one server drops the
# connection every two minutes), a snapshot camera, an ffmpeg camera and a player camera, all on
# local sources, with resident memory, file descriptors, threads and child processes sampled as
# it runs; then the popover is closed and what is left is checked. Everything talks to 127.0.0.1.
#
# Usage: bench/soak.sh BUILD_DIR [--minutes N]   (default 3; --minutes 60 for the hour. A Release
#        build: the "bench" preset; needs Xvfb, trayer and xdotool when DISPLAY is not set)
#
# Goals: RSS growth < 5 MB after the first five minutes (of the whole run when it is shorter), no
# growth of descriptors or threads, every drop recovered on the retry schedule (the first retry
# comes 2 s after a failure); one second after the popover closes: no CPU, no camera connection,
# no child process, no wake-ups (timers), and RSS within 10 MB of before the first open.
set -euo pipefail

build=${1:?usage: bench/soak.sh BUILD_DIR [--minutes N]}
build=$(cd "$build" && pwd)
minutes=3
[ "${2:-}" = --minutes ] && minutes=${3:?--minutes needs a number}
interval=60
[ "$minutes" -lt 10 ] && interval=20
data=${VISTREL_BENCH_DATA:-$build/bench-data}/app
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
[ -x "$binary" ] || bench_fail "no vistrel in $build/src (build the bench preset)"
command -v ffmpeg >/dev/null && command -v xdotool >/dev/null || bench_fail "needs ffmpeg and xdotool"

bench_display
bench_frames 720p 1280x720
bench_mjpeg_server "$frames" "$work/steady.log" --max-seconds $((minutes * 60 + 600)) --lifetime $((minutes * 60 + 600))
steady=$port
bench_mjpeg_server "$frames" "$work/drop.log" --max-seconds $((minutes * 60 + 600)) --lifetime $((minutes * 60 + 600))
dropping=$port
bench_frames 360p 640x360
bench_mjpeg_server "$frames" "$work/small.log" --max-seconds $((minutes * 60 + 600)) --lifetime $((minutes * 60 + 600))
small=$port

# The player's stream: a small H.264 HLS playlist longer than the run, made once per length.
hls=$data/hls-$minutes
if [ ! -f "$hls/done" ]; then
    rm -rf "$hls" && mkdir -p "$hls"
    ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=320x180:rate=10:duration=$((minutes * 60 + 120))" \
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -f hls -hls_time 2 -hls_list_size 0 \
        -hls_playlist_type vod -hls_segment_filename "$hls/s%d.ts" "$hls/stream.m3u8"
    touch "$hls/done"
fi
mkfifo "$work/media-stdin"
python3 -u "$media_server" --root "$hls" <"$work/media-stdin" >"$work/media.log" 2>/dev/null &
bench_pids+=($!)
exec 3>"$work/media-stdin"
bench_wait 10 grep -q '^port ' "$work/media.log" || bench_fail "the media server did not start"
media=$(sed -n 's/^port //p' "$work/media.log" | head -1)

bench_home soak grid \
    "$(bench_camera 0F8D3C2A-5B7E-4C1D-9A6F-000000000001 Steady mjpeg "http://127.0.0.1:$steady/stream?count=0&fps=15&style=go2rtc")" \
    "$(bench_camera 0F8D3C2A-5B7E-4C1D-9A6F-000000000002 Dropping mjpeg "http://127.0.0.1:$dropping/stream?count=1800&fps=15&end=drop&style=go2rtc")" \
    "$(bench_camera 0F8D3C2A-5B7E-4C1D-9A6F-000000000003 Snapshot snapshot "http://127.0.0.1:$steady/jpeg?frame=f001" 2)" \
    "$(bench_camera 0F8D3C2A-5B7E-4C1D-9A6F-000000000004 FFmpeg ffmpeg "http://127.0.0.1:$small/stream?count=0&fps=15&style=go2rtc")" \
    "$(bench_camera 0F8D3C2A-5B7E-4C1D-9A6F-000000000005 Player player "http://127.0.0.1:$media/stream.m3u8")"
bench_start_app
bench_wait 15 bench_icon >/dev/null || bench_fail "no tray icon"
read -r ix iy < <(bench_icon)
sleep 3 # start-up is not what this measures
rss_before=$(bench_rss_kb "$app")
anon_before=$(awk '/^RssAnon/ {print $2}' "/proc/$app/status")
sockets_before=$(bench_sockets "$app")
bench_mapped_kb "$app" >"$work/mapped-before"

xdotool mousemove "$ix" "$iy" click 1
sample() { # MINUTE
    printf '  %6s  %7.1f MB  %4d fds  %3d threads  %d children  %5.1f %% CPU\n' "$1" \
        "$(awk -v k="$(bench_tree_rss_kb "$app")" 'BEGIN { print k / 1024 }')" "$(bench_fds "$app")" \
        "$(bench_threads "$app")" "$(bench_children "$app")" "$cpu" | tee -a "$work/samples"
}
echo "-- soak: $minutes minutes, five cameras in the grid (sampled every $interval s)"
echo "  minute       RSS   descriptors  threads  children  CPU"
elapsed=0
cpu=0.0
sample 0
while [ "$elapsed" -lt $((minutes * 60)) ]; do
    bench_cpu "$app" "$interval"
    elapsed=$((elapsed + interval))
    sample "$(awk -v s="$elapsed" 'BEGIN { printf "%.1f", s / 60 }')"
done

# Growth after the first five minutes (or over the whole run when shorter).
awk -v skip=$((minutes >= 10 ? 300 / interval : 1)) '
    NR > skip { if (!n++) { r0 = $2; f0 = $4; t0 = $6 } r = $2; f = $4; t = $6 }
    END { printf "  growth from sample %d on: RSS %+.1f MB, descriptors %+d, threads %+d\n", skip, r - r0, f - f0, t - t0 }' \
    "$work/samples"

# Every drop recovered: the gap from each closed connection of the dropping camera to its next request.
awk '$2 == "closed" { closed = $1; next } $2 == "request" && closed { gaps[++n] = $1 - closed; closed = 0 }
    END { max = 0; for (i = 1; i <= n; ++i) if (gaps[i] > max) max = gaps[i]
          printf "  drops recovered: %d, slowest reconnection %.1f s after the drop\n", n, max }' "$work/drop.log"

# Close the popover, and look one second later.
xdotool mousemove "$ix" "$iy" click 1
sleep 1
s0=$(bench_switches "$app")
bench_cpu "$app" 3
s1=$(bench_switches "$app")
printf '  after closing: %s %% CPU and %d wake-ups in 3 s, %d camera connections, %d children, RSS %.1f MB (%+.1f MB from before the first open)\n' \
    "$cpu" "$((s1 - s0))" "$(($(bench_sockets "$app") - sockets_before))" "$(bench_children "$app")" \
    "$(awk -v k="$(bench_rss_kb "$app")" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$(bench_rss_kb "$app")" -v b="$rss_before" 'BEGIN { print (a - b) / 1024 }')"
# Of the difference: memory the process allocated (heap, picture pools, the GL driver's buffers)
# and pages of libraries loaded on the way (libmpv and what it brings, the GL driver).
printf '  of which allocated memory %+.1f MB, library pages %+.1f MB\n' \
    "$(awk -v a="$(awk '/^RssAnon/ {print $2}' "/proc/$app/status")" -v b="$anon_before" 'BEGIN { print (a - b) / 1024 }')" \
    "$(awk -v a="$(bench_rss_kb "$app")" -v b="$rss_before" -v c="$(awk '/^RssAnon/ {print $2}' "/proc/$app/status")" -v d="$anon_before" 'BEGIN { print ((a - b) - (c - d)) / 1024 }')"
# Where the difference lies: the mappings that grew most.
bench_mapped_kb "$app" >"$work/mapped-after"
awk 'NR == FNR { before[$2] = $1; next } { grown = $1 - before[$2]; if (grown >= 1024) printf "%.1f %s\n", grown / 1024, $2 }' \
    "$work/mapped-before" "$work/mapped-after" | sort -rn | head -8 |
    awk '{ line = line sprintf("%s%s +%.1f MB", n++ ? ", " : "", $2, $1) } END { print "  grown most: " (line ? line : "nothing over 1 MB") }'
