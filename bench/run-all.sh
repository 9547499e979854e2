#!/usr/bin/env bash
# Runs every benchmark of a bench build, then every other script in bench/ (each gets BUILD_DIR).
# Usage: bench/run-all.sh BUILD_DIR [extra Google Benchmark options]
# Test media is made with ffmpeg on the first run and kept in BUILD_DIR/bench-data.
set -euo pipefail

build=${1:?usage: bench/run-all.sh BUILD_DIR}
shift
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export VISTREL_BENCH_DATA=${VISTREL_BENCH_DATA:-$build/bench-data}

status=0
found=0
for binary in "$build"/bench/bench_*; do
    [ -x "$binary" ] && [ -f "$binary" ] || continue
    found=1
    echo "== $(basename "$binary")"
    "$binary" --benchmark_counters_tabular=true "$@" || status=1
done
for script in "$here"/*.sh "$here"/*.py; do
    [ -f "$script" ] || continue
    [ "$(basename "$script")" = run-all.sh ] && continue
    found=1
    echo "== $(basename "$script")"
    case $script in
        *.py) python3 "$script" "$build" || status=1 ;;
        *) bash "$script" "$build" || status=1 ;;
    esac
done
if [ $found = 0 ]; then
    echo "no benchmarks in $build (configure with the \"bench\" preset)" >&2
    exit 1
fi
exit $status
