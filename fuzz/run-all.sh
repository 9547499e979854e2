#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time on a small generated seed corpus.
# Usage: fuzz/run-all.sh BUILD_DIR   (FUZZ_SECONDS sets the time per fuzzer, default 60)
# Each fuzzer keeps what it found in its own folder under FUZZ_CORPUS (default
# ${XDG_CACHE_HOME:-~/.cache}/vistrel-fuzz), outside the source tree and the build, so that every
# run goes on from the last one; the seeds generated below (in BUILD_DIR/fuzz-seeds) are only read.
# Fails when a fuzzer finds a crash, a leak or a hang; the input is kept in BUILD_DIR/fuzz-artifacts.
set -euo pipefail

build=${1:?usage: fuzz/run-all.sh BUILD_DIR}
build=$(cd "$build" && pwd)
seconds=${FUZZ_SECONDS:-60}
seeds=$build/fuzz-seeds
corpus=${FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/vistrel-fuzz}
artifacts=$build/fuzz-artifacts
mkdir -p "$seeds/fuzz_jpegparser" "$seeds/fuzz_settings" "$artifacts"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Parser seeds: one byte choosing the chunk sizes, the sizes, then the stream.
jpeg_seed() { # name, chunk-size bytes (printf escapes), file holding the stream
    { printf "$2"; cat "$3"; } > "$seeds/fuzz_jpegparser/$1"
}
if [ ! -e "$seeds/.done" ]; then
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=32x24:r=5 -frames:v 2 -q:v 8 -f mjpeg "$tmp/two.mjpeg"
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=32x24 -frames:v 1 -q:v 8 "$tmp/one.jpg"
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=32x24 -frames:v 1 "$tmp/one.ppm"
    { printf -- '--frame\r\nContent-Type: image/jpeg\r\n\r\n'; cat "$tmp/one.jpg"; printf '\r\n--frame\r\n\r\n'
      cat "$tmp/one.jpg"; } > "$tmp/multipart"
    jpeg_seed plain '\x00\x40' "$tmp/one.jpg"
    jpeg_seed two '\x02\x01\x07\x81' "$tmp/two.mjpeg"
    jpeg_seed multipart '\x01\x10\x03' "$tmp/multipart"
    if command -v cjpeg >/dev/null; then
        cjpeg -progressive "$tmp/one.ppm" > "$tmp/progressive.jpg" && jpeg_seed progressive '\x00\x20' "$tmp/progressive.jpg"
        cjpeg -restart 1B "$tmp/one.ppm" > "$tmp/restart.jpg" && jpeg_seed restart '\x00\x05' "$tmp/restart.jpg"
    fi
    if command -v exiftool >/dev/null; then
        exiftool -q -o "$tmp/turned.jpg" -Orientation#=6 "$tmp/one.jpg" && jpeg_seed turned '\x00\x11' "$tmp/turned.jpg"
    fi
    printf '\x00\x01\xff\xd8\xff\xd9' > "$seeds/fuzz_jpegparser/smallest"

    id=0C9E6E57-3B0A-4D54-9F0C-3A1D5C8E2B11
    printf '[]' > "$seeds/fuzz_settings/empty"
    printf '[{"id":"%s","name":"Door","kind":"mjpeg","url":"http://cam/video","deviceID":"","mirror":false,"interval":2}]' \
        "$id" > "$seeds/fuzz_settings/one"
    printf '[{"id":"%s","name":"Hall","kind":"homeassistant","url":" http://ha:8123 ","deviceID":"","entity":"camera.hall","inGrid":true,"mirror":true,"interval":0.5},{"id":"%s","name":"USB","kind":"device","url":"","deviceID":"usb-1","entity":null,"inGrid":null,"mirror":false,"interval":1e3}]' \
        "$id" "${id/0C9E/1D0F}" > "$seeds/fuzz_settings/two"
    touch "$seeds/.done"
fi

# Answer seeds: one byte choosing the read sizes, the sizes, then the answer.
if [ ! -e "$seeds/.httpreader-done" ]; then
    mkdir -p "$seeds/fuzz_httpreader"
    printf '\x01\x05\x20HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\n\r\n' \
        > "$seeds/fuzz_httpreader/chunked"
    printf '\x00\x03HTTP/1.0 200 OK\nContent-Type: multipart/x-mixed-replace;boundary=b\n\n--b\r\n' \
        > "$seeds/fuzz_httpreader/close"
    printf '\x00\x07HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef' \
        > "$seeds/fuzz_httpreader/length"
    printf '\x00\x40HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n' > "$seeds/fuzz_httpreader/redirect"
    touch "$seeds/.httpreader-done"
fi

# Decoder seeds: one byte for the number of pictures less one, then per picture its budget (two
# bytes), a change of its frame size (0x88: none) and its length (two bytes), then the pictures.
hex() { printf '\\x%02x' "$1"; } # the escape as text, for a later printf to turn into the byte
decoder_seed() { # name, then budget, size change (two hex digits) and file for each picture
    local name=$1 count=$(( ($# - 1) / 3 )) i
    shift
    local args=("$@")
    {
        printf "$(hex $((count - 1)))"
        for ((i = 0; i < count; i++)); do
            local budget=${args[3 * i]} length
            length=$(stat -c %s "${args[3 * i + 2]}")
            printf "$(hex $((budget >> 8)))$(hex $((budget & 255)))\\x${args[3 * i + 1]}$(hex $((length >> 8)))$(hex $((length & 255)))"
        done
        for ((i = 0; i < count; i++)); do cat "${args[3 * i + 2]}"; done
    } > "$seeds/fuzz_decoder/$name"
}
if [ ! -e "$seeds/.decoder-done" ]; then
    mkdir -p "$seeds/fuzz_decoder"
    for size in 63x48 64x48 65x48 48x64 160x90; do
        ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=$size -frames:v 1 -q:v 8 -pix_fmt yuvj420p "$tmp/$size.jpg"
    done
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 -q:v 8 -pix_fmt yuvj422p "$tmp/422.jpg"
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 -q:v 8 -pix_fmt gray "$tmp/grey.jpg"
    ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 "$tmp/picture.png"
    decoder_seed widths 40 88 "$tmp/63x48.jpg" 40 88 "$tmp/64x48.jpg" 40 88 "$tmp/65x48.jpg"
    decoder_seed portrait 40 88 "$tmp/64x48.jpg" 40 88 "$tmp/48x64.jpg" 40 89 "$tmp/64x48.jpg"
    decoder_seed scaled 24 88 "$tmp/160x90.jpg" 50 88 "$tmp/160x90.jpg" 0 88 "$tmp/64x48.jpg"
    decoder_seed kinds 40 88 "$tmp/422.jpg" 30 88 "$tmp/grey.jpg" 40 88 "$tmp/picture.png"
    if command -v cjpeg >/dev/null; then
        ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 "$tmp/picture.ppm"
        cjpeg -progressive "$tmp/picture.ppm" > "$tmp/progressive.jpg"
        cjpeg -sample 1x1 -restart 1 "$tmp/picture.ppm" > "$tmp/444.jpg"
        decoder_seed encodings 40 88 "$tmp/progressive.jpg" 33 97 "$tmp/444.jpg"
    fi
    if command -v convert >/dev/null && convert -size 64x48 gradient:red-blue -colorspace CMYK "$tmp/cmyk.jpg"; then
        decoder_seed cmyk 40 88 "$tmp/cmyk.jpg" 0 88 "$tmp/cmyk.jpg"
    fi
    touch "$seeds/.decoder-done"
fi

# Playlist seeds: a media playlist with a key, a map and segments near and far, and a master.
if [ ! -e "$seeds/.playlist-done" ]; then
    mkdir -p "$seeds/fuzz_playlist"
    printf '#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI="key.bin"\n#EXT-X-MAP:URI="/init.mp4"\n#EXTINF:1,\nseg0.ts\r\nhttp://other:81/seg1.ts\n#EXT-X-PART:DURATION=0.5,URI="p.m4s"\n' \
        > "$seeds/fuzz_playlist/media"
    printf '\xef\xbb\xbf#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/index.m3u8\n#EXT-X-MEDIA:TYPE=AUDIO,URI="a.m3u8"\n' \
        > "$seeds/fuzz_playlist/master"
    touch "$seeds/.playlist-done"
fi

# Server answer seeds: one byte choosing the server (its lowest two bits: Moonraker, go2rtc,
# Frigate, Home Assistant), the status and the RTSP restream, then the answer.
if [ ! -e "$seeds/.import-done" ]; then
    mkdir -p "$seeds/fuzz_import"
    printf '\x00{"result":{"webcams":[{"name":"Nozzle","enabled":true,"service":"mjpegstreamer","stream_url":"/webcam/?action=stream","flip_horizontal":true,"rotation":90},{"name":"IP","service":"ipstream","stream_url":"rtsp://cam/live"},{"name":"W","service":"webrtc-camerastreamer","snapshot_url":"http://other/snap"}]}}' \
        > "$seeds/fuzz_import/moonraker"
    printf '\x21{"front door":{"producers":[{"url":"rtsp://a:b@10.0.0.5/s"}],"consumers":null},"garage":null}' \
        > "$seeds/fuzz_import/go2rtc"
    printf '\x02{"cameras":{"driveway":{"enabled":true},"old":{"enabled":false}}}' > "$seeds/fuzz_import/frigate"
    printf '\x03[{"entity_id":"camera.porch","state":"idle","attributes":{"friendly_name":"Porch"}},{"entity_id":"light.x"}]' \
        > "$seeds/fuzz_import/homeassistant"
    touch "$seeds/.import-done"
fi

status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] && [ -f "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    mkdir -p "$corpus/$name" "$seeds/$name"
    # libFuzzer adds what it finds to the first folder only: the corpus, not the seeds.
    echo "== $name for ${seconds}s (corpus $corpus/$name: $(find "$corpus/$name" -type f | wc -l) inputs)"
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -print_final_stats=1 \
            -artifact_prefix="$artifacts/$name-" "$corpus/$name" "$seeds/$name" 2> "$build/$name.log"; then
        echo "!! $name failed; see $build/$name.log and $artifacts" >&2
        tail -n 40 "$build/$name.log" >&2
        status=1
    else
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)|cov:' "$build/$name.log" | tail -n 3
    fi
done
exit $status
