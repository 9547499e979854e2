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
binary=$(cd "$build" && pwd)/src/vistrel
here=$(cd "$(dirname "$0")" && pwd)
server=$here/../tests/support/media_server.py
data=${VISTREL_BENCH_DATA:-$build/bench-data}/player
settle=${PLAYER_SETTLE:-5}
seconds=${PLAYER_SECONDS:-20}
runs=${PLAYER_RUNS:-3}
[ -x "$binary" ] || { echo "player-popover: no vistrel in $build/src" >&2; exit 1; }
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

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    display=:$((500 + RANDOM % 400))
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 >/dev/null 2>&1 &
    pids+=($!)
fi

# The server quits when its standard input closes: keep it open with a pipe we hold.
mkfifo "$work/stdin"
python3 "$server" --root "$data" <"$work/stdin" >"$work/server.log" 2>/dev/null &
pids+=($!)
exec 3>"$work/stdin"
for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "${port:-}" ] || { echo "player-popover: the media server did not start" >&2; exit 1; }
url=http://127.0.0.1:$port/stream.m3u8

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# Measures a running process: sets cpu (% of one core) and rss (MB).
measure() { # PID
    sleep "$settle"
    kill -0 "$1" 2>/dev/null || { echo "player-popover: the player ended early" >&2; exit 1; }
    local t0 t1
    t0=$(ticks "$1")
    sleep "$seconds"
    kill -0 "$1" 2>/dev/null || { echo "player-popover: the player ended early" >&2; exit 1; }
    t1=$(ticks "$1")
    cpu=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", t / hz / s * 100 }')
    rss=$(awk -v k="$(rss_kb "$1")" 'BEGIN { printf "%.0f", k / 1024 }')
}

run_vistrel() {
    local home=$work/home-vistrel
    rm -rf "$home" && mkdir -p "$home/config/vistrel" "$home/runtime" && chmod 700 "$home/runtime"
    cat >"$home/config/vistrel/vistrel.conf" <<CONF
[General]
sources="@ByteArray([{\"id\":\"5C3F1E2A-7B4D-4E6F-8A9B-1C2D3E4F5A6B\",\"name\":\"Bench\",\"kind\":\"player\",\"url\":\"$url\",\"deviceID\":\"\",\"mirror\":false,\"interval\":2,\"inGrid\":true}])"
selectedSource=5C3F1E2A-7B4D-4E6F-8A9B-1C2D3E4F5A6B
viewMode=single
popoverWidth=400
CONF
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=xcb \
        "$binary" --open >/dev/null 2>&1 &
    local app=$!
    measure "$app"
    kill "$app"
    wait "$app" 2>/dev/null || true
}

run_mpv() {
    # The options Vistrel gives libmpv, in a 400 × 225 window (EGL: mpv finds no GLX under Xvfb).
    mpv --no-config --really-quiet --vo=gpu --gpu-context=x11egl --geometry=400x225 --mute=yes --audio=no --ytdl=no \
        --demuxer-readahead-secs=1 --cache-secs=1 --hwdec=no --sws-fast=yes --keep-open=yes --osc=no \
        --load-scripts=no --load-stats-overlay=no --load-osd-console=no --load-auto-profiles=no \
        --input-default-bindings=no "$url" >/dev/null 2>&1 &
    local peer=$!
    measure "$peer"
    kill "$peer"
    wait "$peer" 2>/dev/null || true
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/vistrel-cpu"; : >"$work/vistrel-rss"; : >"$work/mpv-cpu"; : >"$work/mpv-rss"
for i in $(seq "$runs"); do
    run_vistrel
    echo "$cpu" >>"$work/vistrel-cpu"; echo "$rss" >>"$work/vistrel-rss"
    echo "  run $i: vistrel ${cpu} % CPU, ${rss} MB"
    run_mpv
    echo "$cpu" >>"$work/mpv-cpu"; echo "$rss" >>"$work/mpv-rss"
    echo "  run $i: mpv     ${cpu} % CPU, ${rss} MB"
done

vc=$(median <"$work/vistrel-cpu"); vr=$(median <"$work/vistrel-rss")
mc=$(median <"$work/mpv-cpu"); mr=$(median <"$work/mpv-rss")
ratio=$(awk -v a="$vc" -v b="$mc" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
echo "-- 720p H.264 HLS at 400 px wide, ${seconds} s of playback, median of ${runs}"
printf '  vistrel (popover)  %6s %% of one core  %5s MB resident\n' "$vc" "$vr"
printf '  mpv (400 px)       %6s %% of one core  %5s MB resident\n' "$mc" "$mr"
echo "  vistrel/mpv CPU ${ratio} (goal <= 1.1)"
