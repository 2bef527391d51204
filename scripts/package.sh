#!/usr/bin/env bash
# Builds the Debian packages of the checked-out tree into build/package/debs and checks them with
# lintian (an error fails the script): pyrolan-server, libpyrolanviewer, libpyrolanviewer-dev,
# pyrolan-display, pyrolan-scanner, pyrolan-gateway and pyrolan-web. The version is the latest tag's (git describe)
# or 0~git<commit date>.<commit>, with the package revision 1.
#   bash scripts/package.sh [--no-lintian]
set -euo pipefail
cd "$(dirname "$0")/.."

lintian=1
[ "${1:-}" = --no-lintian ] && lintian=0

build=build/package
out=$build/debs
stage=$build/stage
maintainer="Pyrolan packaging <packaging@pyrolan.example>"

if described=$(git describe --tags 2>/dev/null); then
  # v1.2-3-gabc1234 → 1.2+3.gabc1234: later commits sort after the tag.
  upstream=$(sed -E 's/^v//; s/-([0-9]+)-g/+\1.g/' <<<"$described")
else
  upstream="0~git$(git log -1 --format=%cd --date=format:%Y%m%d).$(git rev-parse --short HEAD)"
fi
version="$upstream-1"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
echo "package: version $version ($arch)"

# The same compiler options as the main build, so that the compiler cache serves both; the prefix is
# /usr and the installed programs carry no run path (the library is in the system's folder).
export CCACHE_BASEDIR=$PWD
# Debug information names the build folder, so ccache puts the working folder into the key of every
# file compiled with -g unless told not to: a clone in another folder then missed on nearly every file.
export CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DPYROLAN_WERROR=ON "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_RPATH=ON -DPYROLAN_BENCH=OFF \
  -DPYROLAN_FONTCONFIG_CONFD=/etc/fonts/conf.d >/dev/null
cmake --build "$build" --target PyrolanServer PyrolanExceptionHook PyrolanViewerTank2 PyrolanViewerDesigner \
  PyrolanDisplay PyrolanScaner4Init PyrolanModbusGateway PyrolanWeb

rm -rf "$stage" "$out"
mkdir -p "$stage" "$out"
date=$(git log -1 --format=%aD)
commit=$(git rev-parse --short HEAD)

# dpkg-shlibdeps reads debian/control of its working folder, and takes the viewer library's
# dependency line from a local shlibs file.
shlibdir=$(mktemp -d)
trap 'rm -rf "$shlibdir"' EXIT
mkdir "$shlibdir/debian"
printf 'Source: pyrolan\n\nPackage: pyrolan\nArchitecture: any\n' >"$shlibdir/debian/control"
viewer_shlibs="libPyrolanViewerTank2 1 libpyrolanviewer (>= $version)"
echo "$viewer_shlibs" >"$shlibdir/shlibs.local"

# package <name> <section> <components> <depends> <recommends> <synopsis> <description>
package() {
  local name=$1 section=$2 components=$3 depends=$4 recommends=$5 synopsis=$6 description=$7
  local top=$PWD
  local root=$top/$stage/$name
  for component in $components; do
    DESTDIR=$root cmake --install "$build" --component "$component" --strip >/dev/null
  done

  local doc=$root/usr/share/doc/$name
  mkdir -p "$doc" "$root/DEBIAN"
  cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pyrolan

Files: *
Copyright: 2026 Pyrolan developers
License: proprietary

License: proprietary
 All rights reserved. The software is licensed to the plant that installs it and
 may not be passed on.
EOF
  printf 'pyrolan (%s) unstable; urgency=medium\n\n  * Built from commit %s.\n\n -- %s  %s\n' \
    "$version" "$commit" "$maintainer" "$date" | gzip -9n >"$doc/changelog.Debian.gz"

  # Files under /etc are configuration: an upgrade keeps the plant's edits.
  if [ -d "$root/etc" ]; then
    (cd "$root" && find etc -type f | sort | sed 's|^|/|') >"$root/DEBIAN/conffiles"
  fi

  local elves=()
  while IFS= read -r -d '' file; do
    if [ "$(head -c4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
      elves+=("$file")
    fi
  done < <(find "$root" -path "$root/DEBIAN" -prune -o -type f -print0)
  if [ ${#elves[@]} -gt 0 ]; then
    local shlibs
    shlibs=$(cd "$shlibdir" && dpkg-shlibdeps -O -x"$name" -L"$shlibdir/shlibs.local" \
      -l"$top/$stage/libpyrolanviewer/usr/lib/$multiarch" "${elves[@]}" |
      sed -n 's/^shlibs:Depends=//p')
    depends=${shlibs}${depends:+, $depends}
  fi

  find "$root" -type d -exec chmod 0755 {} +
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -print0 | sort -z | xargs -0 md5sum |
    sed 's|  \./|  |') >"$root/DEBIAN/md5sums"
  {
    echo "Package: $name"
    echo "Source: pyrolan"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
    [ -n "$depends" ] && echo "Depends: $depends"
    [ -n "$recommends" ] && echo "Recommends: $recommends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $synopsis"
    fold -s -w 78 <<<"$description" | sed 's/^/ /; s/ *$//'
  } >"$root/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${name}_${version}_${arch}.deb" >/dev/null
  echo "package: $out/${name}_${version}_${arch}.deb"
}

package pyrolan-server misc server "default-dbus-session-bus | dbus-session-bus" "" \
  "thermal monitoring of storage tanks - server" \
  "The server reads the instrument's traces of the tank walls, keeps the planes' live images in shared memory and their history on disk, and serves them on each user's session bus; the bus starts it when a client first asks for it."

# The library's packages: the dependency line programs get, and the run of ldconfig.
package libpyrolanviewer libs viewer "fonts-dejavu-core" "" \
  "thermal monitoring of storage tanks - viewer control" \
  "The control that shows one plane of one tank, live or from the stored history, with its Qt Designer plugin and the alias of its default face."
echo "$viewer_shlibs" >"$stage/libpyrolanviewer/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$stage/libpyrolanviewer/DEBIAN/triggers"
dpkg-deb --root-owner-group -Zxz --build "$stage/libpyrolanviewer" \
  "$out/libpyrolanviewer_${version}_${arch}.deb" >/dev/null

package libpyrolanviewer-dev libdevel viewer-dev "libpyrolanviewer (= $version), qt6-base-dev" "" \
  "thermal monitoring of storage tanks - viewer control, development files" \
  "Headers, link name and CMake package file (find_package(PyrolanViewer), target Pyrolan::Viewer) for programs that place the viewer control on a form, such as the code Qt Designer generates."

package pyrolan-display misc display "" "pyrolan-server" \
  "thermal monitoring of storage tanks - display" \
  "Viewer controls in place of an operator's screen: every plane of the plant, or one, with the active alarms and their journal; also writes snapshots for scripts."

package pyrolan-scanner utils scanner "" "" \
  "thermal monitoring of storage tanks - instrument configuration tool" \
  "Asks the instrument for its fibre segments and writes the server's configuration file; with a window or from the command line."

package pyrolan-gateway net gateway "pyrolan-server" "" \
  "thermal monitoring of storage tanks - Modbus TCP gateway" \
  "Serves the planes' figures, the server's status and the active alarms as Modbus TCP registers; a systemd user unit starts it at login and its configuration is /etc/pyrolan/PyrolanModbusGateway.ini."

package pyrolan-web httpd web "pyrolan-server" "" \
  "thermal monitoring of storage tanks - read-only web view" \
  "Serves the plant's planes live and from history, the active alarms and their journal to browsers on the plant network; beyond loopback only with TLS and logins. Its configuration is /etc/pyrolan/PyrolanWeb.ini."

if [ $lintian -eq 1 ]; then
  # Errors fail the build; warnings are shown.
  report=$(lintian --tag-display-limit 0 "$out"/*.deb 2>&1 || true)
  [ -n "$report" ] && echo "$report"
  if grep -q '^E:' <<<"$report"; then
    echo "package: lintian found errors" >&2
    exit 1
  fi
fi
