# What the benchmarks of the real application share: a display with a tray host, test pictures,
# local MJPEG servers, a home with a camera list, the application itself and readings of a process
# from /proc. Everything talks to 127.0.0.1 only.
#
# Sourced by bench/grid.sh, bench/first-picture.sh, bench/soak.sh and bench/turned.sh after they set `build` (the
# build folder), `data` (where test media is kept between runs) and `work` (a fresh temporary
# folder). bench_cleanup ends every process started here and removes `work`.

here_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mjpeg_server=$here_lib/../../tests/support/mjpeg_server.py
media_server=$here_lib/../../tests/support/media_server.py
binary=$build/src/vistrel
bench_pids=()

bench_cleanup() {
    for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}

bench_fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Waits until COMMAND succeeds, for at most SECONDS (checked every tenth of a second).
bench_wait() { # SECONDS COMMAND...
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# An Xvfb display with trayer as tray host at the top right, unless DISPLAY is set.
bench_display() {
    [ -n "${DISPLAY:-}" ] && return
    command -v Xvfb >/dev/null && command -v trayer >/dev/null || bench_fail "needs Xvfb and trayer"
    local display=:$((500 + RANDOM % 400))
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    bench_pids+=($!)
    export DISPLAY=$display
    bench_wait 5 xdpyinfo >/dev/null 2>&1 || bench_fail "Xvfb did not start"
    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 >/dev/null 2>&1 &
    bench_pids+=($!)
}

# Test pictures, made once: NAME SIZE. Sets `frames` to their folder, which also holds them as
# one bare MJPEG file (all.mjpeg) for the decode floor.
bench_frames() { # NAME SIZE
    frames=$data/$1
    if [ ! -f "$frames/done" ]; then
        rm -rf "$frames" && mkdir -p "$frames"
        ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=$2:rate=15" -frames:v 60 -q:v 4 "$frames/f%03d.jpg"
        cat "$frames"/f*.jpg >"$frames/all.mjpeg"
        touch "$frames/done"
    fi
}

# An MJPEG server over a folder of pictures. Its log (LOG) has a wall-clock time before each of the
# server's lines ("request PATH", "closed PATH"). Sets `port`.
bench_mjpeg_server() { # FRAMES_DIR LOG [SERVER OPTIONS...]
    local dir=$1 log=$2
    shift 2
    # The server itself is the process to end (the time-stamping reader ends with its output).
    python3 -u "$mjpeg_server" --frames-dir "$dir" "$@" 2>/dev/null \
        > >(while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$log") &
    bench_pids+=($!)
    port=
    bench_wait 10 grep -q ' port ' "$log" || bench_fail "the MJPEG server did not start"
    port=$(sed -n 's/^[0-9.]* port //p' "$log" | head -1)
}

# A 720p H.264 HLS stream (testsrc2, 25 fps, one-second segments) of SECONDS, made once in
# $data/player (again when it is too short). Sets `stream_dir`.
bench_hls_stream() { # SECONDS
    stream_dir=$data/player
    if [ ! -f "$stream_dir/done" ] || [ "$(cat "$stream_dir/done")" -lt "$1" ] 2>/dev/null; then
        rm -rf "$stream_dir" && mkdir -p "$stream_dir"
        ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$1" \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -f hls -hls_time 1 -hls_list_size 0 \
            -hls_playlist_type vod -hls_segment_filename "$stream_dir/s%d.ts" "$stream_dir/stream.m3u8"
        echo "$1" >"$stream_dir/done"
    fi
}

# The HLS and MP4 server of the tests over a folder; it quits when its standard input closes, which
# a pipe held open here keeps open. Sets `media_port`.
bench_media_server() { # ROOT
    mkfifo "$work/media-stdin"
    python3 "$media_server" --root "$1" <"$work/media-stdin" >"$work/media.log" 2>/dev/null &
    bench_pids+=($!)
    exec 3>"$work/media-stdin"
    bench_wait 10 grep -q '^port ' "$work/media.log" || bench_fail "the media server did not start"
    media_port=$(sed -n 's/^port //p' "$work/media.log" | head -1)
}

# One camera of the list, as JSON: ID NAME KIND URL [INTERVAL] [ROTATION] [FLIP (true/false)]
bench_camera() {
    printf '{"id":"%s","name":"%s","kind":"%s","url":"%s","deviceID":"","mirror":false,"interval":%s,"inGrid":true,"rotation":%s,"flipVertical":%s}' \
        "$1" "$2" "$3" "$4" "${5:-2}" "${6:-0}" "${7:-false}"
}

# A home whose settings hold the cameras (JSON objects) in the given view mode, the first one
# selected, the popover `popover_width` wide (default 400). Sets `home`.
bench_home() { # NAME MODE CAMERA_JSON...
    home=$work/home-$1
    local mode=$2
    shift 2
    rm -rf "$home" && mkdir -p "$home/config/vistrel" "$home/runtime" && chmod 700 "$home/runtime"
    local list first
    list=$(IFS=,; echo "[$*]")
    first=$(printf '%s' "$1" | sed 's/^{"id":"\([^"]*\)".*/\1/')
    cat >"$home/config/vistrel/vistrel.conf" <<CONF
[General]
sources="@ByteArray(${list//\"/\\\"})"
selectedSource=$first
viewMode=$mode
popoverWidth=${popover_width:-400}
CONF
}

# Starts the application in `home` with ARGS; its standard error (with the timing marks when
# VISTREL_TIMING=1) goes to $home/app.log. Sets `app`.
bench_start_app() { # ARGS...
    local rules=
    [ "${VISTREL_TIMING:-0}" = 1 ] && rules="vistrel.timing.debug=true"
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=xcb \
        QT_LOGGING_RULES=$rules "$binary" "$@" >/dev/null 2>"$home/app.log" &
    app=$!
    bench_pids+=($app)
}

bench_stop_app() {
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
}

# Readings of a running process.
bench_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }          # CPU time of all its threads, in clock ticks
bench_rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
bench_hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }    # peak resident memory
bench_threads() { awk '/^Threads/ {print $2}' "/proc/$1/status"; }
# Resident kB by what is mapped (a library's file name, "[heap]", "anonymous"), one "kB name" a line.
bench_mapped_kb() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "anonymous"; sub(/.*\//, "", name); next }
         /^Rss:/ { kb[name] += $2 }
         END { for (n in kb) if (kb[n] > 0) print kb[n], n }' "/proc/$1/smaps"
}
bench_fds() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
bench_sockets() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 -lname 'socket:*' 2>/dev/null | wc -l; }
bench_children() { { pgrep -P "$1" || true; } | wc -l; }
bench_switches() { awk '/ctxt_switches/ {n += $2} END {print n}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

# CPU of PID and its children (players, ffmpeg) over SECONDS, as % of one core; sets `cpu`.
bench_cpu() { # PID SECONDS
    local t0 t1
    t0=$(bench_tree_ticks "$1")
    sleep "$2"
    kill -0 "$1" 2>/dev/null || bench_fail "the application ended early"
    t1=$(bench_tree_ticks "$1")
    cpu=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.1f", t / hz / s * 100 }')
}

# A process and all its descendants (Vistrel and its player and ffmpeg children), one id a line.
bench_tree() { # PID
    echo "$1"
    local child
    for child in $(pgrep -P "$1" 2>/dev/null); do bench_tree "$child"; done
}
# The same readings over a process tree: CPU ticks, resident and proportional (shared pages split
# between the processes that map them) kB.
bench_tree_ticks() { local n=0 p; for p in $(bench_tree "$1"); do n=$((n + $(bench_ticks "$p" 2>/dev/null || echo 0))); done; echo "$n"; }
bench_tree_rss_kb() { local n=0 p; for p in $(bench_tree "$1"); do n=$((n + $(bench_rss_kb "$p" 2>/dev/null || echo 0))); done; echo "$n"; }
bench_tree_pss_kb() {
    local n=0 p k
    for p in $(bench_tree "$1"); do
        k=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
        n=$((n + ${k:-0}))
    done
    echo "$n"
}

# Runs COMMAND to its end with its output in OUTFILE; sets `cpu_ms` (user and system time of all
# its threads, to the millisecond: /usr/bin/time prints only hundredths of a second).
bench_rusage() { # OUTFILE COMMAND...
    local out=$1
    shift
    python3 -c '
import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, _, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write("%.6f %.6f\n" % (usage.ru_utime, usage.ru_stime))
' "$work/rusage" "$@" >"$out" 2>/dev/null </dev/null || true
    cpu_ms=$(awk '{ printf "%.0f", ($1 + $2) * 1000 }' "$work/rusage")
}

bench_median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# The tray icon's centre ("X Y"): a small visible vistrel window in the panel at the top.
bench_icon() {
    local id geometry
    for id in $(xdotool search --onlyvisible --class vistrel 2>/dev/null); do
        geometry=$(xdotool getwindowgeometry "$id" 2>/dev/null) || continue
        read -r x y w h < <(printf '%s\n' "$geometry" | awk -F'[ ,x:]+' '/Position/ {x = $3; y = $4} /Geometry/ {w = $3; h = $4} END {print x, y, w, h}')
        if [ "$w" -le 64 ] && [ "$h" -le 64 ] && [ "$y" -lt 40 ] && [ "$w" -gt 4 ]; then
            echo "$((x + w / 2)) $((y + h / 2))"
            return 0
        fi
    done
    return 1
}
