#!/usr/bin/env bash
# Runs the whole test suite of a build folder with the services the tests need: a private
# D-Bus session with an unlocked gnome-keyring (the Secret Service), and an X server with a
# tray host for the end-to-end tests.
set -euo pipefail
build=${1:?usage: run-with-services.sh BUILD_DIR}
build=$(cd "$build" && pwd)
shift

exec dbus-run-session -- bash -c '
  set -u
  export XDG_RUNTIME_DIR=$(mktemp -d) HOME=$(mktemp -d) XDG_CONFIG_HOME=
  export XDG_CONFIG_HOME=$HOME/.config
  display=:$((90 + RANDOM % 400))
  Xvfb $display -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & X=$!
  export DISPLAY=$display
  for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 >/dev/null 2>&1 & T=$!
  echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  trap "kill $T $X 2>/dev/null; rm -rf \"$HOME\" \"$XDG_RUNTIME_DIR\"" EXIT
  cd "$0" && ctest --output-on-failure -j2 "$@"
' "$build" "$@"
