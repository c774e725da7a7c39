#!/bin/sh
# One reading of every DS18x20 of the demo bus through ds2480b-emu, side by side in one run:
# `tmexctl read` (searching the bus), `tmexctl read --devices` (the device list an earlier
# `tmexctl list` saved), `digitemp_DS9097U -a` (the ROM ids an earlier `-i` saved; it also reads
# the bus's DS1822) and four uncached `owread`s through `owserver`.
# For each: bytes on the serial line (both ways), round trips (host writes the chip answered),
# opens of the tty and BREAKs (ioctl TCSBRK, seen with strace), and wall time with the
# emulator paced at the real byte time of 9600 baud and a 250 ms BREAK.
#
#   bench/ds2480b-wire.sh BUILD_DIR        (BUILD_DIR holds bin/tmexctl and bin/ds2480b-emu)
#
# Clients that are not installed (digitemp, owserver, ow-shell; strace for the BREAKs) are
# left out of the table.
set -eu
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUS="$ROOT/tmex/demo/demo-bus.txt"
TMEXCTL="$BUILD/bin/tmexctl"
EMU="$BUILD/bin/ds2480b-emu"
WORK=$(mktemp -d)
EMU_PID=""
cleanup() { [ -n "$EMU_PID" ] && kill "$EMU_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT INT TERM

start_emu() { # $1: extra options
    rm -f "$WORK/emu.out"
    # shellcheck disable=SC2086
    "$EMU" --counts "$WORK/counts" $1 "$BUS" >"$WORK/emu.out" 2>"$WORK/emu.err" &
    EMU_PID=$!
    while [ ! -s "$WORK/emu.out" ]; do sleep 0.05; done
    sleep 0.1
    PTY=$(head -n 1 "$WORK/emu.out")
}
stop_emu() { kill "$EMU_PID"; wait "$EMU_PID" 2>/dev/null || true; EMU_PID=""; rm -f "$WORK/counts"; }
count() { sleep 0.1; sed -n "s/.*$1=\([0-9]*\).*/\1/p" "$WORK/counts" 2>/dev/null || echo 0; }
now_ms() { date +%s%3N; }
traced() { # runs "$@" under strace when it is there, leaving opens/BREAKs in $WORK/trace
    if command -v strace >/dev/null 2>&1; then
        strace -f -qq -e trace=openat,ioctl -o "$WORK/trace" "$@"
    else
        : >"$WORK/trace"; "$@"
    fi
}
opens() { grep -c "openat(.*$PTY" "$WORK/trace" || true; }
breaks() { grep -c 'TCSBRKP\|TCSBRK, 0' "$WORK/trace" || true; }

# owserver names a device family.serial; our ROM ids are CRC, serial, family.
ow_name() { echo "$1" | sed 's/^\(..\)\(..\)\(..\)\(..\)\(..\)\(..\)\(..\)\(..\)$/\8.\7\6\5\4\3\2/'; }

run_client() { # $1 name, $2 paced?; prints one table row
    name=$1
    case $name in
    tmexctl) cmd() { traced "$TMEXCTL" --port "ds2480b:$PTY" read >"$WORK/out" 2>&1; } ;;
    tmexctl-saved)
        "$TMEXCTL" --port "ds2480b:$PTY" list >"$WORK/devices"
        cmd() { traced "$TMEXCTL" --port "ds2480b:$PTY" read --devices "$WORK/devices" >"$WORK/out" 2>&1; } ;;
    digitemp)
        (cd "$WORK" && digitemp_DS9097U -q -i -s "$PTY" -c "$WORK/digitemprc" >/dev/null 2>&1) || true
        cmd() { (cd "$WORK" && traced digitemp_DS9097U -q -a -s "$PTY" -c "$WORK/digitemprc" >"$WORK/out" 2>&1); } ;;
    owserver)
        owserver -d "$PTY" -p 127.0.0.1:43044 --foreground >"$WORK/ow.log" 2>&1 &
        OW=$!
        sleep 1.5
        cmd() {
            for rom in $SENSORS; do
                owread -s 127.0.0.1:43044 "/uncached/$(ow_name "$rom")/temperature"; echo
            done >"$WORK/out" 2>&1
            : >"$WORK/trace"
        } ;;
    esac
    sleep 0.2
    in0=$(count bytes_in); out0=$(count bytes_out); rt0=$(count round_trips)
    t0=$(now_ms); cmd; t1=$(now_ms)
    in1=$(count bytes_in); out1=$(count bytes_out); rt1=$(count round_trips)
    if [ "$name" = owserver ]; then kill "$OW" 2>/dev/null; wait "$OW" 2>/dev/null || true; o="0 (held)"; b="0 (held)"
    else o=$(opens); b=$(breaks); fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$((in1 - in0 + out1 - out0))" "$((rt1 - rt0))" "$o" "$b" "$((t1 - t0))"
}

clients="tmexctl tmexctl-saved"
command -v digitemp_DS9097U >/dev/null 2>&1 && clients="$clients digitemp"
command -v owserver >/dev/null 2>&1 && command -v owread >/dev/null 2>&1 && clients="$clients owserver"

start_emu ""
SENSORS=$("$TMEXCTL" --port "ds2480b:$PTY" list | awk '$2 == "0x10" || $2 == "0x28" { print $1 }')
stop_emu

echo "one reading of the demo bus's DS18x20s through ds2480b-emu"
for mode in unpaced paced; do
    echo
    echo "[$mode]"
    printf 'client\tbytes\trounds\topens\tBREAKs\twall_ms\n'
    for c in $clients; do
        if [ $mode = paced ]; then start_emu --paced; else start_emu ""; fi
        run_client "$c"
        stop_emu
    done
done
