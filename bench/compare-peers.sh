#!/usr/bin/env bash
# CPU and memory of `vistrel --probe` on a local MJPEG stream, next to ffmpeg and GStreamer
# decoding the same stream at the same size. Everything talks to 127.0.0.1 only.
#
# Usage: bench/compare-peers.sh BUILD_DIR   (a Release build: the "bench" preset)
#
# Figures:
#   paced      15 fps for 20 s (300 frames of 1080p testsrc2, about 80 KB each): % of one core
#              for the probe at --max-pixel-size 800 (target <= 3.5 %), CPU-ms per frame of each
#              tool and our ratio to each peer
#   unpaced    300 frames as fast as the loopback goes, minus a 1-frame run (start-up), median of
#              five runs: CPU-ms per delivered frame (targets: <= 2.0 ms for 1080p at 800 and at
#              960, <= 1.0 ms for 720p at 800), how many of the 300 were delivered, and the
#              probe's peak RSS (<= 40 MB)
set -euo pipefail

build=${1:?usage: bench/compare-peers.sh BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
probe=$build/src/vistrel
server=$here/../tests/support/mjpeg_server.py
data=${VISTREL_BENCH_DATA:-$build/bench-data}/peers
[ -x "$probe" ] || { echo "compare-peers: $probe is missing (build the bench preset)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "compare-peers: ffmpeg is needed" >&2; exit 1; }

# Test media, made once: 1080p at about 80 KB a frame, and 720p.
make_frames() { # NAME SIZE QUALITY
    local dir=$data/$1
    [ -f "$dir/done" ] && return
    rm -rf "$dir" && mkdir -p "$dir"
    ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=$2:rate=15" -frames:v 60 -q:v "$3" "$dir/f%03d.jpg"
    touch "$dir/done"
}
make_frames 1080p 1920x1080 4
make_frames 720p 1280x720 4
make_frames tiny 64x36 4

work=$(mktemp -d)
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

start_server() { # NAME -> sets port
    local log=$work/server-$1.log
    python3 "$server" --frames-dir "$data/$1" --lifetime 900 --max-seconds 300 >"$log" 2>&1 &
    servers+=($!)
    for _ in $(seq 100); do
        port=$(sed -n 's/^port //p' "$log" | head -1)
        [ -n "$port" ] && return
        sleep 0.1
    done
    echo "compare-peers: the stream server did not start" >&2
    exit 1
}

# Runs a command; sets cpu_ms (user + system of all its threads, to the millisecond: /usr/bin/time
# prints only hundredths of a second) and rss_kb (its peak resident memory).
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
    read -r user sys rss_kb <"$work/time"
    cpu_ms=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", (u + s) * 1000 }')
}

frames_in() { grep -c '^frame ' "$1" || true; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
per_frame() { awk -v c="$1" -v n="$2" 'BEGIN { if (n > 0) printf "%.2f", c / n; else print "n/a" }'; }

have_gst=0
if command -v gst-launch-1.0 >/dev/null && gst-inspect-1.0 souphttpsrc >/dev/null 2>&1 &&
    gst-inspect-1.0 multipartdemux >/dev/null 2>&1; then
    have_gst=1
fi

start_server 1080p
port1080=$port
start_server 720p
port720=$port

echo "-- paced: 1080p, 15 fps for 20 s (300 frames), decoded to 800 px wide"
url="http://127.0.0.1:$port1080/stream?count=300&fps=15&end=close&style=go2rtc"
measure "$work/probe-paced" "$probe" --probe --kind mjpeg --url "$url&who=probe" --max-pixel-size 800 \
    --frames 300 --timeout 21
probe_paced=$cpu_ms
probe_paced_frames=$(frames_in "$work/probe-paced")
measure "$work/ffmpeg-paced" ffmpeg -nostdin -loglevel error -i "$url&who=ffmpeg" -vf scale=800:-2 -f null -
ffmpeg_paced=$cpu_ms
printf '  vistrel --probe  %6d ms CPU  %5.2f %% of one core  %s ms/frame  (%d of 300 frames shown)\n' \
    "$probe_paced" "$(awk -v c="$probe_paced" 'BEGIN { print c / 20000 * 100 }')" \
    "$(per_frame "$probe_paced" 300)" "$probe_paced_frames"
printf '  ffmpeg           %6d ms CPU  %s ms/frame  ours/ffmpeg %s\n' "$ffmpeg_paced" \
    "$(per_frame "$ffmpeg_paced" 300)" "$(ratio "$probe_paced" "$ffmpeg_paced")"
if [ $have_gst = 1 ]; then
    measure "$work/gst-paced" gst-launch-1.0 -q souphttpsrc location="$url&who=gst" ! multipartdemux ! jpegdec ! \
        videoscale ! video/x-raw,width=800 ! fakesink
    printf '  gstreamer        %6d ms CPU  %s ms/frame  ours/gstreamer %s\n' "$cpu_ms" "$(per_frame "$cpu_ms" 300)" \
        "$(ratio "$probe_paced" "$cpu_ms")"
else
    echo "  gstreamer        not installed (gstreamer1.0-tools, -plugins-good): skipped"
fi

# Unpaced: the probe counts the frames it shows; the stream then stalls, so the probe idles
# (no CPU) until its timeout instead of reconnecting. Start-up varies by tens of milliseconds
# from run to run on a virtual machine: it is the median of five 1-frame runs, taken from each of
# five 300-frame runs; the figure is the median of those five.
unpaced() { # LABEL PORT SIZE
    local base="http://127.0.0.1:$2/stream?fps=0&style=go2rtc"
    local ones="" manys=()
    for _ in 1 2 3 4 5; do
        measure "$work/one" "$probe" --probe --kind mjpeg --url "$base&count=1&end=stall" --max-pixel-size "$3" \
            --frames 1 --timeout 10
        ones+="$cpu_ms"$'\n'
        measure "$work/many" "$probe" --probe --kind mjpeg --url "$base&count=300&end=stall" --max-pixel-size "$3" \
            --frames 300 --timeout 4
        manys+=("$cpu_ms $(frames_in "$work/many") $rss_kb")
    done
    local one rows="" row many delivered rss
    one=$(printf '%s' "$ones" | sort -n | sed -n 3p)
    for row in "${manys[@]}"; do
        read -r many delivered rss <<<"$row"
        rows+="$(per_frame $((many - one)) "$delivered") $many $delivered $rss"$'\n'
    done
    local per all
    all=$(printf '%s' "$rows" | sort -n | awk '{ printf "%s%s", (NR > 1 ? ", " : ""), $1 }')
    read -r per many delivered rss < <(printf '%s' "$rows" | sort -n | sed -n 3p)
    printf '  %-12s probe: %4d ms (300) - %3d ms (1) = %s ms per delivered frame (%s per received), %3d of 300 delivered, peak RSS %.1f MB  [runs: %s]\n' \
        "$1 at $3" "$many" "$one" "$per" "$(per_frame $((many - one)) 299)" "$delivered" \
        "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$all"
    measure "$work/ffmpeg-one" ffmpeg -nostdin -loglevel error -i "$base&who=ffmpeg&count=1&end=close" \
        -vf "scale=$3:-2" -f null -
    one=$cpu_ms
    measure "$work/ffmpeg-many" ffmpeg -nostdin -loglevel error -i "$base&who=ffmpeg&count=300&end=close" \
        -vf "scale=$3:-2" -f null -
    printf '  %-12s ffmpeg: %s ms per frame (300 decoded)\n' "$1 at $3" "$(per_frame $((cpu_ms - one)) 299)"
}

echo "-- unpaced: 300 frames minus 1 frame"
unpaced 1080p "$port1080" 800
unpaced 1080p "$port1080" 960
unpaced 720p "$port720" 800
# The transport and the controller alone: 64x36 frames, whose decoding costs next to nothing.
start_server tiny
tiny="http://127.0.0.1:$port/stream?fps=60&style=go2rtc&end=stall"
measure "$work/tiny-one" "$probe" --probe --kind mjpeg --url "$tiny&count=1" --frames 1 --timeout 10
one=$cpu_ms
measure "$work/tiny-many" "$probe" --probe --kind mjpeg --url "$tiny&count=300" --frames 300 --timeout 8
printf '  transport and controller alone (64x36 frames at 60 fps): %s ms per frame, %d of 300 delivered\n' \
    "$(per_frame $((cpu_ms - one)) 299)" "$(frames_in "$work/tiny-many")"
echo "targets: paced <= 3.5 % of one core; unpaced <= 2.0 ms (1080p) and <= 1.0 ms (720p) per delivered frame; peak RSS <= 40 MB"
