#!/usr/bin/env bash
# Installs the packages of scripts/package.sh into a fresh minimal Debian 12 root and runs the
# simulated plant there as an ordinary user: the instrument simulator (a test program, copied in from
# build/package), a private session bus that starts the server through the packaged service file,
# PyrolanDisplay writing an offscreen snapshot once every plane is live, and the gateway started as its
# systemd user unit says, with its packaged configuration, answering a Modbus request on 127.0.0.1.
# Needs root, debootstrap and the Debian mirror; the minimal root's archive is kept in
# build/install-test for the next run. Not part of scripts/test.sh (it takes minutes).
#   bash scripts/package-install-test.sh [--keep]     (--keep leaves the root for a look)
set -euo pipefail
cd "$(dirname "$0")/.."

keep=0
[ "${1:-}" = --keep ] && keep=1
[ "$(id -u)" -eq 0 ] || { echo "package-install-test: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "package-install-test: needs debootstrap" >&2; exit 1; }
mirror=${PYROLAN_DEBIAN_MIRROR:-http://deb.debian.org/debian}

ls build/package/debs/*.deb >/dev/null 2>&1 || bash scripts/package.sh --no-lintian
cmake --build build/package --target PyrolanInstrumentSim >/dev/null

work=$PWD/build/install-test
tarball=$work/bookworm-minbase.tgz
mkdir -p "$work"
if [ ! -f "$tarball" ]; then
  echo "package-install-test: fetching a minimal Debian 12 root"
  debootstrap --variant=minbase --make-tarball="$tarball" bookworm "$work/tarball-work" "$mirror" >/dev/null
  rm -rf "$work/tarball-work"
fi
root=$(mktemp -d "$work/root-XXXXXX")
chmod 0755 "$root"
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  # Never into a file system still mounted there (the host's /dev or /proc).
  if grep -q " $root/" /proc/mounts; then
    echo "package-install-test: $root still has mounts, left in place" >&2
  elif [ $keep -eq 0 ]; then
    rm -rf --one-file-system "$root"
  else
    echo "package-install-test: root kept in $root"
  fi
}
trap cleanup EXIT
echo "package-install-test: unpacking the minimal root into $root"
debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$root" "$mirror" >/dev/null
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
# The server's shared regions live in /dev/shm: one of the root's own.
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mounted+=("$root/dev/shm")
cp /etc/resolv.conf "$root/etc/resolv.conf"

mkdir -p "$root/tmp/debs"
cp build/package/debs/*.deb "$root/tmp/debs/"
cp build/package/simulator/PyrolanInstrumentSim "$root/usr/local/bin/"
echo "package-install-test: apt-get install ./*.deb"
chroot "$root" env DEBIAN_FRONTEND=noninteractive sh -c \
  'apt-get update -qq && cd /tmp/debs && apt-get install -y -qq --no-install-recommends ./*.deb >/tmp/apt.log 2>&1 ||
   { tail -30 /tmp/apt.log; exit 1; }'
chroot "$root" dpkg-query -W -f '  ${Package} ${Version}\n' 'pyrolan-*' 'libpyrolanviewer*'
chroot "$root" useradd -m plant

cat >"$root/home/plant/plant.sh" <<'EOF'
set -euo pipefail
cd "$HOME"
mkdir -p plant
fail() { echo "plant: $*" >&2; for f in simulator.log server.log bus.log display.log gateway.log; do
  [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done; exit 1; }
PyrolanInstrumentSim --port 0 --plant demo --trace-interval-ms 2000 --write-config "$HOME/plant/PyrolanServer.ini" \
  --history "$HOME/plant/PostPlay" >simulator.out 2>simulator.log &
for _ in $(seq 100); do grep -q "listening on" simulator.out 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" simulator.out || fail "the simulator did not start"
# The bus starts the server from the packaged service file, with the bus's environment.
export PYROLAN_SERVER_INI=$HOME/plant/PyrolanServer.ini PYROLAN_SERVER_LOG=$HOME/server.log
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>bus.address 4>bus.pid 2>bus.log
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 bus.address)
grep -H '^Exec' /usr/share/dbus-1/services/PyrolanServer.PyrolanBroker.service
QT_QPA_PLATFORM=offscreen PyrolanDisplay --grid --size 1280x720 --snapshot "$HOME/display.png" --timeout 120 \
  >display.log 2>&1 || fail "the display saw no live planes"
echo "plant: $(cat display.log)"
gateway=$(sed -n 's/^ExecStart="\?\([^"]*\)"\?$/\1/p' /usr/lib/systemd/user/pyrolan-modbus-gateway.service)
"$gateway" >gateway.out 2>gateway.log &
for _ in $(seq 100); do grep -q "listening on" gateway.out gateway.log 2>/dev/null && break; sleep 0.1; done
grep -h "listening on" gateway.out gateway.log || fail "the gateway did not listen"
# Holding registers 0 to 4 of unit 1 (map version, tanks, planes, heartbeat, status) until the status
# reads 1, live.
status=""
for _ in $(seq 300); do
  exec 3<>/dev/tcp/127.0.0.1/1502 || fail "no connection to the gateway"
  printf '\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x05' >&3
  read -r -a answer < <(timeout 5 head -c 19 <&3 | od -An -tu1 -w19)
  exec 3<&-
  [ "${answer[7]:-}" = 3 ] || fail "the gateway's answer is not one of function 3: ${answer[*]:-none}"
  status=$((answer[17] * 256 + answer[18]))
  [ "$status" = 1 ] && break
  sleep 0.1
done
echo "plant: the gateway answers: map version $((answer[9] * 256 + answer[10])), $((answer[11] * 256 + answer[12])) tanks," \
  "$((answer[13] * 256 + answer[14])) planes, status $status"
[ "$status" = 1 ] || fail "the gateway's status does not read live"
kill %1 %2 2>/dev/null || true
kill "$(cat bus.pid)" 2>/dev/null || true
wait 2>/dev/null || true
ls -d "$HOME/plant/PostPlay"
EOF
chroot "$root" runuser -u plant -- bash /home/plant/plant.sh
cp "$root/home/plant/display.png" "$work/display.png"
echo "package-install-test: the installed plant ran; its display's snapshot is $work/display.png"

# An upgrade to the next version (the same packages, renumbered) keeps the plant's edit of a
# configuration file, and the history.
chroot "$root" sed -i 's/^MaxClients=16$/MaxClients=8/' /etc/pyrolan/PyrolanModbusGateway.ini
mkdir -p "$root/tmp/debs-next"
for deb in build/package/debs/*.deb; do
  unpacked=$(mktemp -d)
  dpkg-deb -R "$deb" "$unpacked"
  sed -i "s/$(dpkg-deb -f "$deb" Version)/&+next/g" "$unpacked/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$unpacked" "$root/tmp/debs-next/" >/dev/null
  rm -rf "$unpacked"
done
chroot "$root" env DEBIAN_FRONTEND=noninteractive sh -c 'cd /tmp/debs-next && apt-get install -y -qq ./*.deb' >/dev/null
chroot "$root" dpkg-query -W -f '${Version}\n' pyrolan-gateway | grep -q '+next$'
chroot "$root" grep -qx MaxClients=8 /etc/pyrolan/PyrolanModbusGateway.ini
chroot "$root" test -d /home/plant/plant/PostPlay
echo "package-install-test: upgraded; the edited configuration and the history folder stay"

# Removing the packages leaves the plant's own files: the configuration written by the scanner or
# the simulator, and the history folder beside it.
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq 'pyrolan-*' 'libpyrolanviewer*' >/dev/null
chroot "$root" test -d /home/plant/plant/PostPlay
chroot "$root" test -f /etc/pyrolan/PyrolanModbusGateway.ini
echo "package-install-test: removed; the history folder and the gateway's configuration stay"
