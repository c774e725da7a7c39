#!/bin/sh
# `zulkernel history IDENT --since 30d --csv` against the sqlite3 shell's select of the same
# rows, on a store made by make-history-store.sh; best of RUNS each, wall time in ms.
#   history-csv.sh ZULKERNEL DIR [IDENT=Bench.Sensor050] [RUNS=9]
set -eu
kernel=$1
dir=$2
ident=${3:-Bench.Sensor050}
runs=${4:-9}
since=$((($(date +%s) - 30 * 86400) * 1000))
best() {
    b=999999
    i=0
    while [ $i -lt "$runs" ]; do
        t0=$(date +%s%N)
        "$@" >/dev/null
        t=$((($(date +%s%N) - t0) / 1000000))
        [ $t -lt $b ] && b=$t
        i=$((i + 1))
    done
    echo $b
}
rows=$("$kernel" --data "$dir" history "$ident" --since 30d --csv | tail -n +2 | wc -l)
ours=$(best "$kernel" --data "$dir" history "$ident" --since 30d --csv)
shell=$(best sqlite3 -csv "$dir/zulkernel.db" "SELECT t, value FROM history_values WHERE series=(SELECT id FROM history_series WHERE identifier='$ident') AND t >= $since ORDER BY t")
echo "history --csv of 30 days ($rows rows): zulkernel $ours ms, sqlite3 shell $shell ms"
