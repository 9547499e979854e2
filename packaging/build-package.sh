#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR (a Release build with Debian's own compiler flags) and
# puts vistrel_VERSION_ARCH.deb into OUT_DIR, in place of any older one there.
set -euo pipefail
build=${1:?usage: build-package.sh BUILD_DIR OUT_DIR}
out=${2:?usage: build-package.sh BUILD_DIR OUT_DIR}
cd "$(dirname "$0")/.."

# Hardening (stack protector, fortified functions, read-only relocations bound at start) as
# Debian builds its packages, given at every configuration so that an older build folder gets
# them too.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset package -B "$build" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -f "$build"/vistrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vistrel_*.deb)
if [ "$(cd "$out" && pwd)" != "$(cd "$build" && pwd)" ]; then
  rm -f "$out"/vistrel_*.deb
  cp "$deb" "$out"/
fi
echo "$out/$(basename "$deb")"
