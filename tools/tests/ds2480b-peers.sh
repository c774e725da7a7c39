#!/bin/sh
# One DS2480B client on ds2480b-emu, digitemp_DS9097U or owserver/owread: the sessions FIRST to
# LAST of a series, in a row on one emulator, every one with every DS18x20 of the demo bus read.
# The client takes real time per conversion, so a series runs as several entries side by side.
# Skipped (77) where the client is not installed.
set -eu
EMU=$1; BUS=$2; CLIENT=$3; FIRST=$4; LAST=$5
WORK=$(mktemp -d)
PIDS=""
trap 'for p in $PIDS; do kill $p 2>/dev/null; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT
case $CLIENT in
digitemp) command -v digitemp_DS9097U >/dev/null || { echo "digitemp not installed: skipped"; exit 77; } ;;
owserver) { command -v owserver && command -v owread; } >/dev/null || { echo "owserver not installed: skipped"; exit 77; } ;;
*) echo "usage: $0 EMU BUS digitemp|owserver FIRST LAST" >&2; exit 2 ;;
esac

"$EMU" "$BUS" >"$WORK/emu.out" 2>"$WORK/emu.err" &
PIDS="$PIDS $!"
while [ ! -s "$WORK/emu.out" ]; do sleep 0.05; done
PTY=$(head -n 1 "$WORK/emu.out")

if [ "$CLIENT" = digitemp ]; then
    (cd "$WORK" && digitemp_DS9097U -q -i -s "$PTY" -c "$WORK/rc" >/dev/null)
    for i in $(seq "$FIRST" "$LAST"); do
        n=$(cd "$WORK" && digitemp_DS9097U -q -a -s "$PTY" -c "$WORK/rc" | grep -c " C: ")
        [ "$n" -eq 5 ] || { echo "digitemp session $i read $n of 5 sensors"; exit 1; }
    done
else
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
    for i in $(seq "$FIRST" "$LAST"); do
        for dev in 28.2C1B5A040000 28.D1E9B7040000 10.D4C3B2010800 10.165A7F020800; do
            t=$(owread -s "$OWPORT" "/uncached/$dev/temperature" 2>&1) || { echo "owread $dev: $t"; exit 1; }
            case $t in *[0-9]*) ;; *) echo "owread $dev session $i: '$t'"; exit 1 ;; esac
        done
    done
fi
echo "$CLIENT: sessions $FIRST to $LAST, all sensors read"
if grep -q "not understood" "$WORK/emu.err"; then cat "$WORK/emu.err"; exit 1; fi
