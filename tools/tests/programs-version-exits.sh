#!/bin/sh
# Every program's --version ("NAME VERSION" on standard output, exit 0) and its exit codes: 2 for
# a command line it cannot take, 1 for work that failed.
# Usage: programs-version-exits.sh VERSION ZULKERNEL TMEXCTL DS2480B-EMU W1-EMU
set -u
version=$1 zulkernel=$2 tmexctl=$3 ds2480b=$4 w1=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
check() { # expected-exit name program args...
    want=$1 name=$2 program=$3
    shift 3
    env -u TMEX_PORTS XDG_CONFIG_HOME="$tmp" "$program" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $name $*: exit $got, not $want" >&2; cat "$tmp/err" >&2; status=1
    fi
}
for p in "zulkernel $zulkernel" "tmexctl $tmexctl" "ds2480b-emu $ds2480b" "w1-emu $w1"; do
    name=${p%% *} program=${p#* }
    check 0 "$name" "$program" --version
    [ "$(cat "$tmp/out")" = "$name $version" ] || { echo "FAIL: $name --version says: $(cat "$tmp/out")" >&2; status=1; }
    check 2 "$name" "$program" --no-such-option
done
# Failed work: a bus file or port that is not there.
check 1 zulkernel "$zulkernel" --data "$tmp/no such folder" status
check 1 tmexctl "$tmexctl" --port "sim:$tmp/missing.txt" list
check 1 ds2480b-emu "$ds2480b" "$tmp/missing.txt"
check 1 w1-emu "$w1" "$tmp/missing.txt"
# A port the driver cannot read is the command line's fault, whatever its form.
check 2 tmexctl "$tmexctl" --port usb list
check 2 tmexctl "$tmexctl" --port SIM:x list
exit $status
