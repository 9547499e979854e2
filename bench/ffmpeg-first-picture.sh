#!/usr/bin/env bash
# The first picture of an RTSP camera: the time from the start of an ffmpeg camera's command line
# to the first whole JPEG on its standard output, with today's stream probing and with smaller
# settings side by side, against GStreamer's RTSP server (tests/support/rtsp_server.py) on
# 127.0.0.1 only.
#
# Usage: bench/ffmpeg-first-picture.sh BUILD_DIR   (accepted like the other scripts; this one
#        needs only ffmpeg, python3 and the RTSP server's GStreamer packages)
#
# Cameras: 720p at 15 fps as RTP JPEG and as H.264 (a key frame each second, no B-frames), each
# plain, with Digest authentication, offering only UDP (TCP gets "461 Unsupported transport", and
# ffmpeg falls back), and with an audio stream beside the picture. Every camera gets FIRST_RUNS
# runs (default 5) of every setting, in turns. A run counts as correct when the first picture is
# 1280x720, FIRST_PICTURES (default 30) pictures come within 10 s, and ffmpeg prints nothing at
# -loglevel error but the 461 line of the fallback. Figures: the median time to the first picture
# per camera and setting ("FAIL" with the reason when a run was not correct). Goal: <= 1000 ms.
#
# The settings stand where "-fflags nobuffer" stands in the camera's arguments (before -i); a
# setting's second part goes right after the address. Every setting uses "-rtsp_flags prefer_tcp"
# (TCP, then UDP when the server refuses it), so that a UDP-only camera plays at all:
#   today               -fflags nobuffer: ffmpeg probes its default 5 MB / 5 s, which ends once
#                       it has about 20 pictures' worth for the frame rate (about 2.5 s)
#   nobuffer+probesize  the same with -probesize 32 (stop after the first packet): nobuffer throws
#                       the packets read while probing away, so H.264 waits for the next key frame
#   no-fps-probe        -fpsprobesize 0, probing kept: H.264 still waits for 7 decoded pictures
#   proposed            -probesize 32, without nobuffer, and -map 0:v:0: with a second stream the
#                       first packet may be audio, the picture's size is then unknown after
#                       probing, and ffmpeg would pick no stream to write without the map
# FIRST_SETTINGS replaces them: lines of "NAME|BEFORE -i|AFTER -i".
set -euo pipefail

build=${1:?usage: bench/ffmpeg-first-picture.sh BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server=$here/../tests/support/rtsp_server.py
runs=${FIRST_RUNS:-5}
pictures=${FIRST_PICTURES:-30}
settings=${FIRST_SETTINGS:-"today|-fflags nobuffer|
nobuffer+probesize|-fflags nobuffer -probesize 32|
no-fps-probe|-fpsprobesize 0|
proposed|-probesize 32|-map 0:v:0"}
command -v ffmpeg >/dev/null || { echo "ffmpeg-first-picture: ffmpeg is needed" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the RTSP server with OPTIONS; sets `port`.
start_server() {
    /usr/bin/python3 "$server" --size 1280x720 --fps 15 --lifetime 900 "$@" >"$work/server.log" 2>&1 &
    server_pid=$!
    port=
    for _ in $(seq 300); do
        port=$(sed -n 's/^port //p' "$work/server.log" | head -1)
        [ -n "$port" ] && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "ffmpeg-first-picture: the RTSP server did not start: $(tail -1 "$work/server.log")" >&2
    exit 1
}

stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
}

# One run: URL BEFORE AFTER -> "MS" or "FAIL:reason" on standard output.
run() {
    local url=$1 before=$2 after=$3 line first count size errors
    # shellcheck disable=SC2086 # the settings are words
    line=$(python3 "$here/lib/first_jpeg.py" "$pictures" 10 "$work/stderr" -- \
        ffmpeg -hide_banner -loglevel error -nostdin $before -flags low_delay -rtsp_flags prefer_tcp -i "$url" \
        $after -an -vf "scale='min(1280,iw)':-2,fps=15" -f mjpeg -q:v 5 pipe:1)
    read -r _ first _ count _ size <<<"$line"
    errors=$(grep -v -c "461 Unsupported transport" "$work/stderr" || true)
    if [ "$first" = - ]; then
        echo "FAIL:no-picture($(grep -v "461 Unsupported transport" "$work/stderr" | tail -1 | cut -c1-60))"
    elif [ "$size" != 1280x720 ]; then
        echo "FAIL:size-$size"
    elif [ "$count" -lt "$pictures" ]; then
        echo "FAIL:only-$count-pictures"
    elif [ "$errors" -gt 0 ]; then
        echo "FAIL:$(grep -v "461 Unsupported transport" "$work/stderr" | head -1 | cut -c1-60)"
    else
        echo "$first"
    fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Other work on the machine lengthens every figure (ffmpeg's own start, the server's set-up).
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
mapfile -t names < <(cut -d'|' -f1 <<<"$settings")
mapfile -t befores < <(cut -d'|' -f2 <<<"$settings")
mapfile -t afters < <(cut -d'|' -f3 <<<"$settings")
for i in "${!names[@]}"; do
    echo "setting ${names[$i]}: ${befores[$i]:-(nothing)} -i URL ${afters[$i]}"
done
echo "ffmpeg ... -loglevel error -nostdin SETTING -flags low_delay -rtsp_flags prefer_tcp -i URL SETTING -an" \
    "-vf \"scale='min(1280,iw)':-2,fps=15\" -f mjpeg -q:v 5 pipe:1"

cameras=("mjpeg||" "mjpeg digest|--user viewer --password s3cret|viewer:s3cret@"
    "mjpeg udp-only|--udp-only|" "mjpeg +audio|--audio|"
    "h264|--h264|" "h264 digest|--h264 --user viewer --password s3cret|viewer:s3cret@"
    "h264 udp-only|--h264 --udp-only|" "h264 +audio|--h264 --audio|")
header=$(printf '%-16s' camera)
for name in "${names[@]}"; do header+=$(printf ' %20s' "$name"); done
results=()
for camera in "${cameras[@]}"; do
    IFS='|' read -r label options credentials <<<"$camera"
    # shellcheck disable=SC2086 # the options are words
    start_server $options
    url="rtsp://${credentials}127.0.0.1:$port/cam"
    for i in "${!names[@]}"; do : >"$work/times-$i"; : >"$work/fails-$i"; done
    for r in $(seq "$runs"); do
        for i in "${!names[@]}"; do
            result=$(run "$url" "${befores[$i]}" "${afters[$i]}")
            case $result in
                FAIL:*) echo "${result#FAIL:}" >>"$work/fails-$i" ;;
                *) echo "$result" >>"$work/times-$i" ;;
            esac
            printf '  %-16s run %d %-20s %s\n' "$label" "$r" "${names[$i]}" "$result"
        done
    done
    stop_server
    row=$(printf '%-16s' "$label")
    for i in "${!names[@]}"; do
        fails=$(wc -l <"$work/fails-$i")
        if [ "$fails" -gt 0 ]; then
            row+=$(printf ' %20s' "FAIL $fails/$runs")
        else
            row+=$(printf ' %17s ms' "$(median <"$work/times-$i")")
        fi
    done
    results+=("$row")
    for i in "${!names[@]}"; do
        if [ -s "$work/fails-$i" ]; then
            results+=("    ${names[$i]} failed: $(sort "$work/fails-$i" | uniq -c | tr -s ' ' | paste -sd';')")
        fi
    done
done

echo "-- time to the first picture, 720p at 15 fps over RTSP on loopback, median of $runs (goal <= 1000 ms)"
echo "   load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) (on $(nproc) cores)"
echo "$header"
printf '%s\n' "${results[@]}"
