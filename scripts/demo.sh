#!/usr/bin/env bash
# Runs the whole system on its embedded default: the instrument simulator with a demo plant of two tanks
# of six planes on 127.0.0.1, a day of stored history prepared beforehand, the server registered per user
# and started by the session bus when the first viewer control asks for the broker, and PyrolanDisplay
# with one control per plane. Without a display it runs offscreen and writes a snapshot every few seconds.
#   bash scripts/demo.sh [--seconds N] [--snapshot-every N]     (without --seconds: until Ctrl-C)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=0
every=5
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --snapshot-every) every=${2:?--snapshot-every needs a number}; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "demo: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

build=${PYROLAN_BUILD_DIR:-build/main}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DPYROLAN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target PyrolanServer PyrolanInstrumentSim PyrolanDemoHistory PyrolanDisplay \
  PyrolanModbusGateway PyrolanWeb

server="$PWD/$build/server/PyrolanServer"
simulator="$PWD/$build/simulator/PyrolanInstrumentSim"
history="$PWD/$build/demo/PyrolanDemoHistory"
display="$PWD/$build/display/PyrolanDisplay"
gateway="$PWD/$build/gateway/PyrolanModbusGateway"
web="$PWD/$build/web/PyrolanWeb"
work=$(mktemp -d /tmp/pyrolan-demo-XXXXXX)
ini="$work/PyrolanServer.ini"
sim_pid=""
bus_pid=""
display_pid=""
gateway_pid=""
web_pid=""

cleanup() {
  trap - EXIT INT TERM
  for pid in "$display_pid" "$gateway_pid" "$web_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The display, the gateway and the web view have let go of the broker by now; the server ends on its own shortly after (an ended
  # server may stay a zombie of the bus until the bus ends: only running states count).
  for _ in $(seq 100); do
    pgrep -r D,R,S,T -f "^$server" >/dev/null 2>&1 || break
    sleep 0.1
  done
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null || true
  echo "demo: server log in $work/server.log, display log in $work/display.log, gateway log in $work/gateway.log,"\
    "web view log in $work/web.log"
  if [ -f "$work/PyrolanAlarms.sqlite" ]; then
    echo "demo: alarm journal: sqlite3 -header -column $work/PyrolanAlarms.sqlite" \
      "\"select utc, tank, plane, alarm, type, event, lowest, x_m, y_m, area_m2, user, comment from journal order by time, row\""
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "demo: preparing a day of stored history"
"$history" --history "$work/PostPlay" | sed 's/^/demo: /'

echo "demo: starting the instrument simulator"
"$simulator" --port 0 --plant demo --trace-interval-ms 10000 --write-config "$ini" --history "$work/PostPlay" \
  >"$work/simulator.out" 2>"$work/simulator.log" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/simulator.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening on" "$work/simulator.out" || { echo "demo: the simulator did not start" >&2; exit 1; }
sed 's/^/demo: simulator /' "$work/simulator.out"
# The server's alarm rules beside its configuration, the journal kept in the demo's folder. The
# simulator's spots are 4 to 20 degrees deep on walls of about 20 degrees; at the walls' usual threshold
# of 2 degrees few would ever be raised. So the demo raises at 12 degrees on the walls and after two
# traces, and its controls label at 12 too.
printf 'JournalFolder=%s\nAlarm4Other=12\nPersistence=2\n' "$work" >"$work/PyrolanAlarms.ini"
printf 'Alarm4Other=12\n' >"$work/PyrolanViewerTank2.ini"
export PYROLAN_VIEWER_INI="$work/PyrolanViewerTank2.ini"
export PYROLAN_SERVER_INI="$ini"
# The server writes its log into this file itself: a session bus may send the output of the programs
# it starts to the journal.
export PYROLAN_SERVER_LOG="$work/server.log"

echo "demo: registering the server for this user"
"$server" -RegServerPerUser

bus_answers() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetId >/dev/null 2>&1
}
if bus_answers; then
  echo "demo: using the running session bus"
  # A server started by this bus reads the configuration and writes the log that the bus's environment names.
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.UpdateActivationEnvironment \
    "dict:string:string:PYROLAN_SERVER_INI,$ini,PYROLAN_SERVER_LOG,$PYROLAN_SERVER_LOG" >/dev/null
  # A bus that started before the service folder existed finds the new registration only this way.
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig >/dev/null
else
  echo "demo: starting a session bus"
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" 2>"$work/bus.log" &
  bus_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/bus.address" ] && break
    sleep 0.1
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
fi

# "MS Shell Dlg", the viewer's face, drawn with DejaVu Sans without installing the alias.
export FONTCONFIG_FILE="$PWD/$build/viewer/fonts/fonts.conf"
display_args=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  # The offscreen platform's screen is 800 x 600; the picture keeps the wide screen's grid.
  display_args=(--size 1920x720 --snapshot "$work/display.png" --snapshot-every "$every")
  echo "demo: no display: a picture of all planes is written every $every s to $work/display.png"
fi
echo "demo: PyrolanDisplay shows every plane; its first control makes the bus start the server (Ctrl-C ends)"
"$display" --grid "${display_args[@]}" >"$work/display.log" 2>&1 &
display_pid=$!
printf 'ListenAddress=127.0.0.1\nPort=1502\n' >"$work/PyrolanModbusGateway.ini"
echo "demo: PyrolanModbusGateway serves the live figures over Modbus TCP on 127.0.0.1:1502 (docs/modbus.md)"
PYROLAN_GATEWAY_INI="$work/PyrolanModbusGateway.ini" "$gateway" >"$work/gateway.out" 2>"$work/gateway.log" &
gateway_pid=$!
printf 'Address=127.0.0.1\nPort=8080\n' >"$work/PyrolanWeb.ini"
PYROLAN_WEB_INI="$work/PyrolanWeb.ini" "$web" >"$work/web.out" 2>"$work/web.log" &
web_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/web.out" 2>/dev/null && break
  kill -0 "$web_pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q "listening on" "$work/web.out" 2>/dev/null; then
  echo "demo: PyrolanWeb shows the plant in a browser at $(sed -n 's/^listening on //p' "$work/web.out" | head -n 1)"
else
  echo "demo: PyrolanWeb did not start, see $work/web.log" >&2
fi
status=0
if [ "$seconds" -gt 0 ]; then
  for _ in $(seq $((seconds * 10))); do
    kill -0 "$display_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$display_pid" 2>/dev/null; then
    kill "$display_pid"
    wait "$display_pid" 2>/dev/null || true
  else
    wait "$display_pid" || status=$?
  fi
else
  wait "$display_pid" || status=$?
fi
display_pid=""
exit "$status"
