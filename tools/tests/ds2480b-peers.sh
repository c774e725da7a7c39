#!/bin/sh
# digitemp_DS9097U and owserver/owread on ds2480b-emu: 20 sessions each in a row, every one
# with every DS18x20 of the demo bus read. Skipped (77) where neither program is installed.
set -eu
EMU=$1; BUS=$2
WORK=$(mktemp -d)
PIDS=""
trap 'for p in $PIDS; do kill $p 2>/dev/null; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT
have_digitemp=$(command -v digitemp_DS9097U || true)
have_ow=$(command -v owserver >/dev/null 2>&1 && command -v owread || true)
[ -z "$have_digitemp$have_ow" ] && { echo "neither digitemp nor owserver installed: skipped"; exit 77; }

start_emu() {
    rm -f "$WORK/emu.out"
    "$EMU" "$BUS" >"$WORK/emu.out" 2>"$WORK/emu.err" &
    PIDS="$PIDS $!"
    while [ ! -s "$WORK/emu.out" ]; do sleep 0.05; done
    PTY=$(head -n 1 "$WORK/emu.out")
}

if [ -n "$have_digitemp" ]; then
    start_emu
    (cd "$WORK" && digitemp_DS9097U -q -i -s "$PTY" -c "$WORK/rc" >/dev/null)
    for i in $(seq 20); do
        n=$(cd "$WORK" && digitemp_DS9097U -q -a -s "$PTY" -c "$WORK/rc" | grep -c " C: ")
        [ "$n" -eq 5 ] || { echo "digitemp session $i read $n of 5 sensors"; exit 1; }
    done
    echo "digitemp: 20 sessions, all sensors read"
fi
if [ -n "$have_ow" ]; then
    start_emu
    # A port of its own, so that runs side by side do not meet.
    OWPORT=127.0.0.1:$((20000 + $$ % 20000))
    owserver -d "$PTY" -p "$OWPORT" --foreground >"$WORK/ow.log" 2>&1 &
    PIDS="$PIDS $!"
    # Up once it answers (a value of its own, no bus traffic); 30 s at most.
    waited=0
    until owread -s "$OWPORT" /system/process/pid >/dev/null 2>&1; do
        [ "$waited" -ge 300 ] && { echo "owserver did not answer:"; cat "$WORK/ow.log"; exit 1; }
        sleep 0.1; waited=$((waited + 1))
    done
    for i in $(seq 20); do
        for dev in 28.2C1B5A040000 28.D1E9B7040000 10.D4C3B2010800 10.165A7F020800; do
            t=$(owread -s "$OWPORT" "/uncached/$dev/temperature" 2>&1) || { echo "owread $dev: $t"; exit 1; }
            case $t in *[0-9]*) ;; *) echo "owread $dev session $i: '$t'"; exit 1 ;; esac
        done
    done
    echo "owserver: 20 sessions, all sensors read"
fi
if grep -q "not understood" "$WORK/emu.err"; then cat "$WORK/emu.err"; exit 1; fi
