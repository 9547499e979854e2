#!/usr/bin/env bash
# CPU of an ffmpeg camera: `vistrel --probe --kind ffmpeg` on a local 1080p stream at 15 fps, split
# into the probe's own process and its ffmpeg child, next to the same ffmpeg command line writing
# to /dev/null and the decode floor of the pictures that ffmpeg emits. Everything talks to
# 127.0.0.1 only.
#
# Usage: bench/ffmpeg-kind.sh BUILD_DIR   (a Release build: the "bench" preset)
#
# The source is GStreamer's RTSP server (tests/support/rtsp_server.py) sending a 1080p H.264 clip
# encoded once beforehand, so that no live encoder competes for the cores; where that server
# cannot run, a 1080p MJPEG stream over HTTP. Figures are % of one core over the 20 s that 300
# pictures take at 15 fps, each the median of three runs:
#   probe      the probe's own process (CPU of all its threads)
#   child      its ffmpeg child
#   ffmpeg     the Part's ffmpeg command line alone, writing the same 300 pictures to /dev/null
#   floor      a bare TurboJPEG loop decoding the pictures that command line emits, at the same
#              budget (bench/jpeg_floor)
# Goals: probe <= 1.25 x floor; probe + child <= 1.1 x (ffmpeg + floor).
# Also shown: the probe's start-up and end (a probe that fails at once), a one-off cost that the
# 20 s spread over the pictures, and the probe's ratio to the floor without it; and the floor
# measured while the same ffmpeg command runs beside it, as the probe's decoding does, and paced
# at 15 fps with a sleep after each picture, as the probe's decoding is.
set -euo pipefail

build=${1:?usage: bench/ffmpeg-kind.sh BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
probe=$build/src/vistrel
floor=$build/bench/jpeg_floor
data=${VISTREL_BENCH_DATA:-$build/bench-data}/ffmpeg-kind
frames=300
seconds=20 # 300 pictures at 15 fps
for tool in "$probe" "$floor"; do
    [ -x "$tool" ] || { echo "ffmpeg-kind: $tool is missing (build the bench preset)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg-kind: ffmpeg is needed" >&2; exit 1; }
mkdir -p "$data"

work=$(mktemp -d)
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The source: the RTSP server on a clip made once, else MJPEG over HTTP.
clip=$data/clip-1080p15.mp4
if [ ! -f "$clip" ]; then
    echo "making the 1080p H.264 clip (once)"
    ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=15 -t 40 -c:v libx264 \
        -preset veryfast -tune zerolatency -g 30 -pix_fmt yuv420p -f mp4 -y "$clip.part"
    mv "$clip.part" "$clip"
fi
url=""
/usr/bin/python3 "$here/../tests/support/rtsp_server.py" --file "$clip" --lifetime 900 >"$work/rtsp.log" 2>&1 &
servers+=($!)
for _ in $(seq 300); do
    port=$(sed -n 's/^port //p' "$work/rtsp.log" | head -1)
    [ -n "$port" ] && { url="rtsp://127.0.0.1:$port/cam"; break; }
    grep -q "rtsp_server:" "$work/rtsp.log" && break
    sleep 0.1
done
if [ -n "$url" ]; then
    echo "source: RTSP, 1080p H.264 at 15 fps from a file ($url)"
else
    echo "source: MJPEG over HTTP, 1080p at 15 fps (the RTSP server cannot run here: $(head -1 "$work/rtsp.log"))"
    frames_dir=$data/frames-1080p
    if [ ! -f "$frames_dir/done" ]; then
        rm -rf "$frames_dir" && mkdir -p "$frames_dir"
        ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=15 -frames:v 60 -q:v 4 \
            "$frames_dir/f%03d.jpg"
        touch "$frames_dir/done"
    fi
    python3 "$here/../tests/support/mjpeg_server.py" --frames-dir "$frames_dir" --lifetime 900 --max-seconds 120 \
        >"$work/http.log" 2>&1 &
    servers+=($!)
    for _ in $(seq 100); do
        port=$(sed -n 's/^port //p' "$work/http.log" | head -1)
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { echo "ffmpeg-kind: the stream server did not start" >&2; exit 1; }
    url="http://127.0.0.1:$port/stream?count=0&fps=15&style=go2rtc"
fi

# The arguments the probe hands its ffmpeg (no budget: 1280 px wide), up to the output.
transport=()
case $url in rtsp*) transport=(-rtsp_transport tcp) ;; esac
arguments=(-hide_banner -loglevel error -nostdin -fflags nobuffer -flags low_delay "${transport[@]}" -i "$url" -an
    -vf "scale='min(1280,iw)':-2,fps=15" -f mjpeg -q:v 5)

# Runs a command; sets self_ms (its own CPU, all threads) and child_ms (CPU of the children it
# reaped), to the millisecond and the clock tick: the process is read in /proc once it has ended,
# before it is reaped, and wait4 gives the sum of both.
rusage_script='
import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
with open("/proc/%d/stat" % pid) as f:
    fields = f.read().rsplit(")", 1)[1].split()
tick = os.sysconf("SC_CLK_TCK")
children = (int(fields[13]) + int(fields[14])) / tick
_, _, usage = os.wait4(pid, 0)
total = usage.ru_utime + usage.ru_stime
with open(sys.argv[1], "w") as out:
    out.write("%.0f %.0f\n" % ((total - children) * 1000, children * 1000))
'
measure() { # OUTFILE COMMAND...
    local out=$1
    shift
    python3 -c "$rusage_script" "$work/time" "$@" >"$out" 2>"$work/stderr" </dev/null || true
    read -r self_ms child_ms <"$work/time"
}
percent() { awk -v ms="$1" -v s="$seconds" 'BEGIN { printf "%.2f", ms / (s * 10) }'; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# The pictures that ffmpeg emits, for the floor.
ffmpeg "${arguments[@]}" -frames:v "$frames" -y "$work/emitted.mjpeg" </dev/null
floor_line=$("$floor" "$work/emitted.mjpeg" 0 3)
floor_ms=$(awk '{ printf "%.0f", $1 }' <<<"$floor_line")
ffmpeg "${arguments[@]}" -frames:v "$frames" -y /dev/null </dev/null &
beside=$!
sleep 4 # past ffmpeg's start, into its steady work
beside_line=$("$floor" "$work/emitted.mjpeg" 0 5)
kill "$beside" 2>/dev/null || true
wait "$beside" 2>/dev/null || true
paced_line=$("$floor" "$work/emitted.mjpeg" 0 1 15)

probes=() childs=() alones=() shown=() starts=()
for run in 1 2 3; do
    measure "$work/start-$run" "$probe" --probe --kind ffmpeg --url " " --timeout 10
    starts+=("$self_ms")
    measure "$work/probe-$run" "$probe" --probe --kind ffmpeg --url "$url" --frames "$frames" --timeout 60
    probes+=("$self_ms")
    childs+=("$child_ms")
    shown+=("$(grep -c '^frame ' "$work/probe-$run" || true)")
    measure "$work/ffmpeg-$run" ffmpeg "${arguments[@]}" -frames:v "$frames" -y /dev/null
    alones+=("$self_ms")
    printf '  run %d: probe %5d ms + child %5d ms (%s pictures shown); ffmpeg alone %5d ms\n' "$run" \
        "${probes[-1]}" "${childs[-1]}" "${shown[-1]}" "${alones[-1]}"
done
p=$(median "${probes[@]}")
c=$(median "${childs[@]}")
a=$(median "${alones[@]}")
s=$(median "${starts[@]}")
printf 'ffmpeg kind, %d pictures (%d s at 15 fps), %% of one core, medians of 3:\n' "$frames" "$seconds"
printf '  probe (own process)  %6s %%   (%d ms)\n' "$(percent "$p")" "$p"
printf '  its ffmpeg child     %6s %%   (%d ms)\n' "$(percent "$c")" "$c"
printf '  ffmpeg alone         %6s %%   (%d ms, writing to /dev/null)\n' "$(percent "$a")" "$a"
printf '  decode floor         %6s %%   (%s)\n' "$(percent "$floor_ms")" "$floor_line"
printf '  floor beside ffmpeg  %6s %%   (%s)\n' "$(percent "$(awk '{ printf "%.0f", $1 }' <<<"$beside_line")")" \
    "$beside_line"
printf '  floor, paced         %6s %%   (%s)\n' "$(percent "$(awk '{ printf "%.0f", $1 }' <<<"$paced_line")")" \
    "$paced_line"
awk -v p="$p" -v c="$c" -v a="$a" -v f="$floor_ms" -v s="$s" 'BEGIN {
    r1 = p / f; r2 = (p + c) / (a + f)
    printf "  probe / floor = %.2f (goal <= 1.25): %s\n", r1, (r1 <= 1.25 ? "met" : "NOT MET")
    printf "  (probe + child) / (ffmpeg alone + floor) = %.2f (goal <= 1.10): %s\n", r2, (r2 <= 1.10 ? "met" : "NOT MET")
    printf "  probe start-up and end: %d ms; the rest of the probe / floor = %.2f\n", s, (p - s) / f
}'
