#!/bin/bash
# The whole host on one simulated bus: one TMEX arbiter and N DS18B20 sensors read every minute,
# the tree built with the store commands and the host run headless, as a user would. Four hosts
# run side by side, each on a bus and a data folder of its own:
#   100 sensors, default settings             readings a minute, sensors without a reading
#   250 sensors, BulkConversion 1             every variable fresh every minute?
#   50 and 300 sensors                        USS per sensor instance (smaps_rollup)
# and then the search on the simulated bus (onewire_bench, 10 to 1000 devices).
#   whole-host.sh BIN_DIR [MINUTES=4] [KEEP_DIR]
# BIN_DIR holds zulkernel, tmexctl and onewire_bench (build/bin); ZUL_TMEX_LIBRARY names the
# driver for onewire_bench. The figures are printed as one Markdown table.
set -euo pipefail
bin=$(cd "$1" && pwd)
minutes=${2:-4}
keep=${3:-}
work=${keep:-$(mktemp -d)}
mkdir -p "$work"
settle=5 # seconds after the last instance is made until the memory is read (nothing read yet)

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    [ -n "$keep" ] || rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/host-bench-lib.sh"

echo "whole-host: building four trees in $work" >&2
builders=()
make_tree "$work/house100" 100 0 & builders+=($!)
make_tree "$work/bulk250" 250 1 & builders+=($!)
make_tree "$work/mem50" 50 0 & builders+=($!)
make_tree "$work/mem300" 300 0 & builders+=($!)
for pid in "${builders[@]}"; do wait "$pid"; done

for case in house100 bulk250 mem50 mem300; do start_host "$work/$case"; done
started=$(date +%s)
echo "whole-host: four hosts running for $minutes minutes" >&2
for case in mem50 mem300; do
    # The host says it runs once every stored instance is made.
    until grep -q "running headless" "$work/$case/host.log"; do sleep 0.2; done
done
sleep $settle
for case in mem50 mem300; do
    uss "$(cat "$work/$case/pid")" >"$work/$case/uss"
done
sleep $((started + minutes * 60 - $(date +%s)))
for case in mem50 mem300; do
    uss "$(cat "$work/$case/pid")" >"$work/$case/uss-read"
done
ended=$(date +%s)
for pid in "${pids[@]}"; do kill -TERM "$pid"; done
wait "${pids[@]}" || true
pids=()

read -r rate100 read100 worst100 _ _ < <(readings "$work/house100" "$started" "$ended" 100)
read -r rate250 read250 worst250 full250 windows250 < <(readings "$work/bulk250" "$started" "$ended" 250)
uss50=$(cat "$work/mem50/uss") uss300=$(cat "$work/mem300/uss")
read50=$(cat "$work/mem50/uss-read") read300=$(cat "$work/mem300/uss-read")
per=$(((uss300 - uss50) * 10 / 250))
perRead=$(((read300 - read50) * 10 / 250))

cat <<EOF
| Whole host, $minutes minutes, one bus, interval 1 minute | Figure | Target |
|---|---|---|
| 100 sensors, default settings: readings a minute | $rate100 | ≥ 57 |
| 100 sensors, default settings: sensors with a reading / longest without a fresh value | $read100 of 100 / $worst100 s | 100 of 100 |
| 250 sensors, BulkConversion 1: readings a minute | $rate250 | ≥ 250 |
| 250 sensors, BulkConversion 1: minutes in which every sensor was read / longest without a fresh value | $full250 of $windows250 / $worst250 s | all / about 60 s (log stamps in whole seconds) |
| USS per sensor instance (300 − 50 instances), all made, none read yet | $((per / 10)).$((per % 10)) KiB ($uss50 / $uss300 KiB) | ≤ 64 KB |
| USS per sensor instance (300 − 50 instances), after $minutes minutes of readings | $((perRead / 10)).$((perRead % 10)) KiB ($read50 / $read300 KiB) | |
EOF

# The search, after the hosts: the same machine, nothing else running.
"$bin/onewire_bench" --benchmark_filter='BM_Search/' --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_Search\/[0-9]+"/ { split($1, n, "/"); sub(/"/, "", n[2]); printf "| search on the simulated bus, %s devices (CPU) | %.3f ms | grows about linearly |\n", n[2], $4 }'
