#!/usr/bin/env bash
# Installs a built package on a fresh Debian 12 and removes it again, printing what happens:
# debootstrap makes the system in FOLDER (outside the repository; kept for the next run), apt
# installs ./vistrel_*.deb there with what it pulls, vistrel --version, a --probe of a local
# snapshot camera and of a local HLS camera (the player child) and vistrel itself (on an X server
# with a tray, shared from this machine) run from /usr/bin, and apt remove must leave no file of
# the package behind. Needs root, debootstrap, Xvfb, trayer, xdotool, ffmpeg (with libx264) and
# python3; Debian's mirror must be reachable. APT_OPTIONS are added to apt's install
# (--no-install-recommends: what the package needs without what it recommends).
set -euo pipefail
deb=$(realpath "${1:?usage: try-on-fresh-debian.sh vistrel_VERSION_ARCH.deb FOLDER}")
root=${2:?usage: try-on-fresh-debian.sh vistrel_VERSION_ARCH.deb FOLDER}
mkdir -p "$root"
root=$(realpath "$root")
case "$root" in "$(realpath "$(dirname "$0")/..")"/*) echo "FOLDER must be outside the repository" >&2; exit 2 ;; esac

if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
    { tail "$root.debootstrap.log" >&2; exit 1; }
fi

work=$(mktemp -d)
display=:$((500 + RANDOM % 400))
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  [ -n "${tray:-}" ] && kill "$tray" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  for m in tmp/.X11-unix dev/pts dev proc; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
  rm -rf "$work"
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
say() { printf '\n$ %s\n' "$*"; }

cp "$deb" "$root/tmp/"
name=$(basename "$deb")
in_root find / -xdev \( -path /proc -o -path /dev -o -path /tmp \) -prune -o -print | sort >"$work/before"
say apt-get update; in_root apt-get update -q | tail -n 1
say "dpkg-query -W | wc -l"; in_root dpkg-query -W | wc -l
say apt install -y ${APT_OPTIONS:-} ./$name
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ${APT_OPTIONS:-} ./$name" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
sed -n '/^The following NEW packages/,/^[0-9]* upgraded/p' "$work/install.log" | sed 's/^\(.\{0,300\}\).*/\1/'
grep -E "^(Setting up vistrel|Processing triggers)" "$work/install.log" || true
say "dpkg-query -W | wc -l"; in_root dpkg-query -W | wc -l

say command -v vistrel; in_root sh -c 'command -v vistrel'
say vistrel --version; in_root vistrel --version
say "ls /usr/share/applications/app.vistrel.Vistrel.desktop /usr/share/icons/hicolor/*/apps/app.vistrel.Vistrel.*"
in_root sh -c 'ls /usr/share/applications/app.vistrel.Vistrel.desktop /usr/share/icons/hicolor/*/apps/app.vistrel.Vistrel.*'
say ls /usr/share/man/man1/vistrel.1.gz; in_root ls /usr/share/man/man1/vistrel.1.gz

# A snapshot camera on this machine's loopback, which the system in the folder shares.
mkdir -p "$work/www"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "$work/www/camera.jpg"
# And an HLS camera, played by the installed vistrel's own player child (libmpv from the package's
# dependencies only).
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=10 -t 4 -c:v libx264 -pix_fmt yuv420p -g 10 \
  -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod "$work/www/camera.m3u8"
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/www" 0 >"$work/server.log" 2>&1 & server=$!
port=""
for _ in $(seq 50); do
  port=$(grep -o 'port [0-9]*' "$work/server.log" | head -n 1 | cut -d' ' -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
say vistrel --probe --kind snapshot --url http://127.0.0.1:PORT/camera.jpg --frames 2 --timeout 20
in_root vistrel --probe --kind snapshot --url "http://127.0.0.1:$port/camera.jpg" --frames 2 --timeout 20
say vistrel --probe --kind player --url http://127.0.0.1:PORT/camera.m3u8 --timeout 30
in_root vistrel --probe --kind player --url "http://127.0.0.1:$port/camera.m3u8" --timeout 30

# vistrel itself on an X server with a tray host, until its icon shows in the tray.
Xvfb $display -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
  >/dev/null 2>&1 & tray=$!
say "vistrel   (on an X server with a tray; waiting for its icon)"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY=$display XDG_RUNTIME_DIR=/tmp \
  /usr/bin/vistrel >"$work/app.log" 2>&1 & app=$!
icon=""
for _ in $(seq 100); do
  icon=$(DISPLAY=$display xdotool search --onlyvisible --class vistrel 2>/dev/null | head -n 1 || true)
  [ -n "$icon" ] && break
  sleep 0.2
done
if [ -z "$icon" ]; then echo "no icon of vistrel in the tray"; cat "$work/app.log"; exit 1; fi
echo "its icon is in the tray: $(DISPLAY=$display xdotool getwindowgeometry "$icon" | tr '\n' ' ')"
kill "$app"; wait "$app" 2>/dev/null || true; app=""

say apt remove -y vistrel
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vistrel' | grep -E "^(Removing|The following packages will be REMOVED|  vistrel|[0-9]+ upgraded)" || true
say dpkg-query -W -f '${db:Status-Status}' vistrel
in_root dpkg-query -W -f '${db:Status-Status}\n' vistrel 2>&1 || true
say "files of the package still there"
left=0
while read -r file; do
  if [ -e "$root/$file" ] || [ -L "$root/$file" ]; then echo "left: $file"; left=1; fi
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's#^\./#/#')
in_root find / -xdev \( -path /proc -o -path /dev -o -path /tmp \) -prune -o -print | sort >"$work/after"
echo "none of its $(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -vc '/$') files$( [ $left = 0 ] || echo ' (see above)')"
say "paths added since before the install that are not in /var (caches, logs, apt's lists) or of the packages it pulled"
comm -13 "$work/before" "$work/after" | grep -v '^/var/' | grep -i vistrel || echo "none named vistrel"
exit $left
