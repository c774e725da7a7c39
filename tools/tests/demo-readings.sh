#!/bin/sh
# The demo as `make run` starts it, here headless on a fresh data folder and with an interval unit
# of five seconds instead of a minute: within a few intervals every sensor of both demo buses (each
# behind an arbiter of its own) is read and its value logged, and SIGTERM stops the host cleanly
# with every instance shut down.
set -eu
kernel=$1
ZUL_INTERVAL_UNIT_MS=5000; export ZUL_INTERVAL_UNIT_MS
work=$(mktemp -d)
log=$work/zulkernel.out
"$kernel" --demo --headless --data "$work/demo" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

expected='Demo.LivingRoom = 21.5
Demo.Bedroom = 19.0625
Demo.OutsideNorthWall = -4.5
Demo.BoilerRoom = 23.25
Demo.Cellar = 12.75
Demo.Garage = 8.75
Demo.Workshop = 16.5'

waited=0
while :; do
    missing=0
    echo "$expected" | while IFS= read -r line; do grep -qF "[Variables] $line" "$log" || exit 1; done || missing=1
    [ "$missing" -eq 0 ] && break
    if [ "$waited" -ge 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "demo readings missing after ${waited}s:" >&2
        cat "$log" >&2
        exit 1
    fi
    sleep 1
    waited=$((waited + 1))
done
echo "all demo readings after ${waited}s"

# The history lists each reading logged so far, as text and as CSV, while the host runs: the
# writer commits within a second of a reading, so a reading logged just now may still be on its
# way; it is waited for, within a deadline.
readings=$(grep -c "\[Variables\] Demo.LivingRoom = " "$log")
waited=0
while :; do
    "$kernel" --data "$work/demo" history Demo.LivingRoom >"$work/history.txt"
    "$kernel" --data "$work/demo" history Demo.LivingRoom --csv >"$work/history.csv"
    listed=$(($(wc -l <"$work/history.txt") - 1))
    rows=$(($(wc -l <"$work/history.csv") - 1))
    [ "$listed" -ge "$readings" ] && [ "$rows" -eq "$listed" ] && break
    [ "$waited" -ge 10 ] && break
    sleep 1
    waited=$((waited + 1))
done
if [ "$listed" -lt "$readings" ] || [ "$rows" -ne "$listed" ] || [ "$(head -n 1 "$work/history.csv")" != "time,value" ] ||
    ! grep -q ",21.5$" "$work/history.csv"; then
    echo "history of Demo.LivingRoom: $readings readings logged, $listed listed, $rows CSV rows:" >&2
    cat "$work/history.txt" "$work/history.csv" >&2
    exit 1
fi

# Neither arbiter found anything wrong with its port.
if grep -q "ERROR.*\[TMEX #" "$log"; then
    echo "an arbiter reported a port error:" >&2
    cat "$log" >&2
    exit 1
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
    echo "zulkernel exited with $status after SIGTERM" >&2
    cat "$log" >&2
    exit 1
fi
destroyed=$(grep -c "Interface Destroy" "$log" || true)
# two arbiters and seven sensors
if [ "$destroyed" -ne 9 ] || ! grep -q "\[OneWire\] Unregister" "$log"; then
    echo "unclean shut-down:" >&2
    cat "$log" >&2
    exit 1
fi
