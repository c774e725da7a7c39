#!/bin/sh
# A headless host reading the demo bus through ds2480b-emu: the driver opens the port once for
# all its readings, and after the emulator has been stopped and started again (an adapter
# unplugged and plugged back) the readings come back by themselves.
set -eu
kernel=$1; emu=$2; bus=$3
# The demo's interval of one unit is five seconds here instead of a minute: room for a round of
# four conversions through the emulator.
ZUL_INTERVAL_UNIT_MS=5000; export ZUL_INTERVAL_UNIT_MS
work=$(mktemp -d)
log=$work/host.out
host=""; emu_pid=""
trap 'kill $host $emu_pid 2>/dev/null || true; wait 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "$1" >&2; echo "--- host log:" >&2; cat "$log" >&2 || true; exit 1; }
# Waits up to $2 seconds for the shell test $1 to hold.
wait_for() {
    waited=0
    until eval "$1"; do
        [ "$waited" -ge "$2" ] && fail "not within $2 s: $1"
        kill -0 "$host" 2>/dev/null || fail "the host stopped"
        sleep 1; waited=$((waited + 1))
    done
}
readings() { grep -c "\[Variables\] Demo\.$1 = " "$log" || true; }
start_emu() {
    rm -f "$work/emu.out"
    "$emu" --link "$work/ttyDS" --counts "$work/counts" "$bus" >"$work/emu.out" 2>"$work/emu.err" &
    emu_pid=$!
    until [ -s "$work/emu.out" ]; do sleep 0.05; done
}
opens() { sed -n 's/.*opens=\([0-9]*\).*/\1/p' "$work/counts" 2>/dev/null || echo 0; }

# The demo's instances, stored by a demo start on the folder before its host runs.
"$kernel" --demo --headless --data "$work/demo" >"$log" 2>&1 &
host=$!
wait_for 'grep -q "running headless" "$log"' 60
kill -TERM "$host"; wait "$host" || true

start_emu
printf 'default = 1\nport 1 = ds2480b:%s\n' "$work/ttyDS" >"$work/ports.conf"
TMEX_PORTS=$work/ports.conf "$kernel" --headless --data "$work/demo" >"$log" 2>&1 &
host=$!
# Two rounds of readings, an interval apart, through one open of the port.
for v in LivingRoom Bedroom OutsideNorthWall BoilerRoom; do wait_for '[ "$(readings '$v')" -ge 2 ]' 150; done
[ "$(opens)" -eq 1 ] || fail "the port was opened $(opens) times for $(readings LivingRoom) rounds of readings"

# Unplugged and plugged back: a new emulator behind the same name.
kill "$emu_pid"; wait "$emu_pid" 2>/dev/null || true
sleep 2
before=$(readings BoilerRoom)
start_emu
wait_for '[ "$(readings BoilerRoom)" -gt '$before' ]' 100
echo "host readings: the port opened once, and readings back after the emulator came back"
