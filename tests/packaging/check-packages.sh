#!/usr/bin/env bash
# The Debian packages: built by scripts/package.sh and checked with lintian, then a program whose
# Qt Designer form holds the viewer control is compiled against the -dev package and the library
# unpacked into a scratch root (the source tree's headers are not on its path) and run there.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/package.sh

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in build/package/debs/libpyrolanviewer_*.deb build/package/debs/libpyrolanviewer-dev_*.deb; do
  dpkg-deb -x "$deb" "$root"
done
cmake -S tests/packaging/designer-form -B "$root/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
# Ninja prints a failing compiler's messages on standard output: shown only when the build fails.
if ! log=$(cmake --build "$root/build" 2>&1); then
  echo "$log" >&2
  echo "check-packages: the Designer form does not build against the -dev package" >&2
  exit 1
fi
# No bus: the control made by the form fails to connect, which is of no concern here.
shown=$(LD_LIBRARY_PATH="$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pyrolan-form-test "$root/build/designer_form")
if [ "$shown" != "tank 1 plane 3" ]; then
  echo "check-packages: the form's control shows '$shown', not tank 1 plane 3" >&2
  exit 1
fi
echo "check-packages: a Designer form with the control builds against the -dev package and runs"
