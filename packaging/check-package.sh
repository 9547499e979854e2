#!/usr/bin/env bash
# Builds the package in a clean build folder and checks it as Debian's tools do: the desktop
# entry, the AppStream metainfo, lintian (any error fails); then shows its fields and files.
set -euo pipefail
build=${1:?usage: check-package.sh BUILD_DIR}
cd "$(dirname "$0")/.."
rm -rf "$build"
mkdir -p "$build"
deb=$(packaging/build-package.sh "$build" "$build" | tail -n 1)
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"

echo "== desktop-file-validate"
desktop-file-validate "$contents/usr/share/applications/app.vistrel.Vistrel.desktop"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$contents/usr/share/metainfo/app.vistrel.Vistrel.metainfo.xml"
echo "== the packaged binary"
"$contents/usr/bin/vistrel" --version
echo "== lintian"
lintian --fail-on error --display-info "$deb"
echo "(lintian: no error)"
echo "== $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends Recommends Section Maintainer Homepage
echo "== files"
dpkg-deb --contents "$deb"
