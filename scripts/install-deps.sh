#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools libgl-dev
  dbus dbus-x11 tzdata
  # gdbus, the bus client of the status interface test
  libglib2.0-bin
  # Sources of the operators' locale (ru_RU.UTF-8), which the tests compile into the build folder.
  locales
  # The viewer's Russian texts: a face with Cyrillic glyphs, and fontconfig, through which Qt's offscreen
  # and xcb platforms find it (the xcb libraries come with libqt6gui6).
  fonts-dejavu-core fontconfig
  # The Modbus gateway's library, and the independent Modbus client its tests read with (pymodbus's
  # client package imports serial_asyncio).
  libmodbus-dev python3-pymodbus python3-serial-asyncio
  # The Debian packages' checker.
  lintian
  # The alarm journal's database library, and the command-line tool that reads the journal.
  libsqlite3-dev sqlite3
  # The web view: its HTTP and WebSocket server, the password hashes of its users, and the browser
  # its tests load the page in, driven through its WebDriver.
  qt6-httpserver-dev qt6-websockets-dev libsodium-dev
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
