#!/usr/bin/env bash
# CPU and memory of an HLS camera shown in the popover, next to mpv playing the same stream in a
# window of the same width with the same options. Everything talks to 127.0.0.1 only.
#
# Usage: bench/player-popover.sh BUILD_DIR   (a Release build: the "bench" preset; needs Xvfb and
#        trayer when DISPLAY is not set, and the mpv player for the peer)
#
# The stream: 720p H.264 (testsrc2, 25 fps, one-second segments) as an HLS playlist. Each run
# starts the player, lets it settle for PLAYER_SETTLE seconds (default 5), then measures
# PLAYER_SECONDS (default 20) of playback: CPU time of all the process's threads (as % of one
# core) and resident memory at the end. Figures are the median of PLAYER_RUNS runs (default 3),
# taken in turns; the goal is vistrel/mpv CPU <= 1.1.
set -euo pipefail

build=${1:?usage: bench/player-popover.sh BUILD_DIR}
build=$(cd "$build" && pwd)
data=${VISTREL_BENCH_DATA:-$build/bench-data}/player
settle=${PLAYER_SETTLE:-5}
seconds=${PLAYER_SECONDS:-20}
runs=${PLAYER_RUNS:-3}
work=$(mktemp -d)
source "$(dirname "$0")/lib/app-bench.sh"
trap bench_cleanup EXIT
[ -x "$binary" ] || bench_fail "no vistrel in $build/src"
command -v ffmpeg >/dev/null || { echo "player-popover: ffmpeg is needed" >&2; exit 1; }
if ! command -v mpv >/dev/null; then
    echo "player-popover: the mpv player is not installed (apt install mpv): skipped"
    exit 0
fi

# The stream, made once: long enough that no run reaches its end.
if [ ! -f "$data/done" ]; then
    rm -rf "$data" && mkdir -p "$data"
    ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$((settle + seconds + 30))" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -f hls -hls_time 1 -hls_list_size 0 \
        -hls_playlist_type vod -hls_segment_filename "$data/s%d.ts" "$data/stream.m3u8"
    touch "$data/done"
fi

bench_display

# The server quits when its standard input closes: keep it open with a pipe we hold.
mkfifo "$work/stdin"
python3 "$media_server" --root "$data" <"$work/stdin" >"$work/server.log" 2>/dev/null &
bench_pids+=($!)
exec 3>"$work/stdin"
for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "${port:-}" ] || { echo "player-popover: the media server did not start" >&2; exit 1; }
url=http://127.0.0.1:$port/stream.m3u8

# Measures a running process: sets cpu (% of one core) and rss (MB).
measure() { # PID
    sleep "$settle"
    kill -0 "$1" 2>/dev/null || { echo "player-popover: the player ended early" >&2; exit 1; }
    local t0 t1
    t0=$(bench_ticks "$1")
    sleep "$seconds"
    kill -0 "$1" 2>/dev/null || { echo "player-popover: the player ended early" >&2; exit 1; }
    t1=$(bench_ticks "$1")
    cpu=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s * 100 }')
    rss=$(awk -v k="$(bench_rss_kb "$1")" 'BEGIN { printf "%.0f", k / 1024 }')
}

run_vistrel() {
    bench_home player single "$(bench_camera 5C3F1E2A-7B4D-4E6F-8A9B-1C2D3E4F5A6B Bench player "$url")"
    bench_start_app --open
    measure "$app"
    bench_stop_app
}

run_mpv() {
    # The options Vistrel gives libmpv, in a 400 × 225 window (EGL: mpv finds no GLX under Xvfb).
    mpv --no-config --really-quiet --vo=gpu --gpu-context=x11egl --geometry=400x225 --mute=yes --audio=no --ytdl=no \
        --demuxer-readahead-secs=1 --cache-secs=1 --hwdec=no --sws-fast=yes --keep-open=yes --osc=no \
        --load-scripts=no --load-stats-overlay=no --load-osd-console=no --load-auto-profiles=no \
        --input-default-bindings=no "$url" >/dev/null 2>&1 &
    local peer=$!
    bench_pids+=($peer)
    measure "$peer"
    kill "$peer"
    wait "$peer" 2>/dev/null || true
}

: >"$work/vistrel-cpu"; : >"$work/vistrel-rss"; : >"$work/mpv-cpu"; : >"$work/mpv-rss"
for i in $(seq "$runs"); do
    run_vistrel
    echo "$cpu" >>"$work/vistrel-cpu"; echo "$rss" >>"$work/vistrel-rss"
    echo "  run $i: vistrel ${cpu} % CPU, ${rss} MB"
    run_mpv
    echo "$cpu" >>"$work/mpv-cpu"; echo "$rss" >>"$work/mpv-rss"
    echo "  run $i: mpv     ${cpu} % CPU, ${rss} MB"
done

vc=$(bench_median <"$work/vistrel-cpu"); vr=$(bench_median <"$work/vistrel-rss")
mc=$(bench_median <"$work/mpv-cpu"); mr=$(bench_median <"$work/mpv-rss")
ratio=$(bench_ratio "$vc" "$mc")
echo "-- 720p H.264 HLS at 400 px wide, ${seconds} s of playback, median of ${runs}"
printf '  vistrel (popover)  %6s %% of one core  %5s MB resident\n' "$vc" "$vr"
printf '  mpv (400 px)       %6s %% of one core  %5s MB resident\n' "$mc" "$mr"
echo "  vistrel/mpv CPU ${ratio} (goal <= 1.1)"
