#!/bin/sh
# ds2480b-emu's command line: help asked for goes to standard output with exit 0; a usage error
# names what was wrong on standard error, with exit 2.
# Usage: ds2480b-emu-usage.sh PROGRAM
set -u
emu=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
check() { # expected-exit expected-stderr-text args...
    want=$1 says=$2
    shift 2
    "$emu" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
    got=$?
    if [ "$got" -ne "$want" ]; then echo "FAIL: ds2480b-emu $*: exit $got, not $want" >&2; status=1; fi
    if [ -n "$says" ] && ! grep -qF -- "$says" "$tmp/err"; then
        echo "FAIL: ds2480b-emu $*: stderr lacks \"$says\":" >&2; cat "$tmp/err" >&2; status=1
    fi
}
check 0 "" --help
grep -q "^Usage: ds2480b-emu" "$tmp/out" || { echo "FAIL: --help prints no usage on stdout" >&2; status=1; }
[ -s "$tmp/err" ] && { echo "FAIL: --help writes to stderr" >&2; status=1; }
check 2 "ds2480b-emu: unknown option --verbose" --verbose bus.txt
check 2 "ds2480b-emu: --link needs a PATH" bus.txt --link
check 2 "ds2480b-emu: no BUSFILE given"
check 2 "ds2480b-emu: one BUSFILE only, not also b.txt" a.txt b.txt
exit $status
