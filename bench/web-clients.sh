#!/bin/bash
# The web page beside a busy host: one TMEX arbiter with BulkConversion 1 and 250 DS18B20 sensors
# read every minute, the host run headless as a user would. First the host alone for SECONDS,
# then with CLIENTS browsers on the live stream for SECONDS more: the readings a minute in each
# window, the latency of GET /api/v1/variables while the clients follow (median and 99th
# percentile of 200 requests, with a session cookie) and the memory per client (the host's USS
# with the clients connected, less without).
#   web-clients.sh BIN_DIR [SECONDS=60] [CLIENTS=50]
set -euo pipefail
bin=$(cd "$1" && pwd)
seconds=${2:-60}
clients=${3:-50}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/host-bench-lib.sh"

# count DIR FROM TO: the variables' log lines stamped in [FROM, TO), as readings a minute.
count() {
    awk -v from="$2" -v to="$3" '/ \[Variables\] House\.T[0-9]+ = / {
            split($1, d, "-"); split($2, t, ":")
            s = mktime(d[1] " " d[2] " " d[3] " " t[1] " " t[2] " " t[3])
            if (s >= from && s < to) n++
        } END { printf "%.1f", n * 60 / (to - from) }' "$1/host.log"
}

dir=$work/bulk250
echo "web-clients: building the tree in $dir" >&2
make_tree "$dir" 250 1
z=("$bin/zulkernel" --data "$dir/data")
"${z[@]}" web --listen 127.0.0.1:0 >/dev/null
echo "bench password" | "${z[@]}" web-user add bench >/dev/null
start_host "$dir"
host=$(cat "$dir/pid")
url=
until [ -n "$url" ]; do
    sleep 0.2
    url=$(grep -o 'the web page is at http://[0-9.:]*' "$dir/host.log" | awk '{print $NF}' || true)
done
curl -s -c "$work/cookie" -o /dev/null -d 'user=bench&password=bench password' "$url/login"
until grep -q '\[Variables\] House' "$dir/host.log"; do sleep 0.5; done
echo "web-clients: the host reads; $seconds s alone, then $seconds s with $clients clients" >&2
sleep 20 # the first cycle past
alone=$(date +%s)
sleep "$seconds"
busy=$(date +%s)
ussAlone=$(uss "$host")
for ((i = 1; i <= clients; i++)); do
    curl -s -N -b "$work/cookie" "$url/events" >"$work/client$i" &
    pids+=($!)
done
sleep 5
ussBusy=$(uss "$host")
for ((i = 1; i <= 200; i++)); do
    curl -s -o /dev/null -b "$work/cookie" -w '%{time_total}\n' "$url/api/v1/variables" >>"$work/latency"
    sleep "$(awk -v s="$seconds" 'BEGIN { printf "%.3f", (s - 10) / 200 }')"
done
sleep $((busy + seconds - $(date +%s) > 0 ? busy + seconds - $(date +%s) : 0))
ended=$(date +%s)
messages=$(cat "$work"/client* | grep -c '^data: ' || true)
sort -n "$work/latency" >"$work/sorted"
median=$(awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] * 1000 }' "$work/sorted")
p99=$(awk '{ a[NR] = $1 } END { i = int(NR * 0.99 + 0.999); printf "%.1f", a[i] * 1000 }' "$work/sorted")

cat <<TABLE
| 250 sensors, BulkConversion 1, interval 1 minute; $clients live-stream clients | Figure |
|---|---|
| Readings a minute, host alone ($seconds s) | $(count "$dir" "$alone" "$busy") |
| Readings a minute, with $clients clients ($seconds s) | $(count "$dir" "$busy" "$ended") |
| GET /api/v1/variables with the clients: median / 99th percentile (200 requests) | $median ms / $p99 ms |
| Host USS alone / with $clients clients: per client | $ussAlone KiB / $ussBusy KiB: $(((ussBusy - ussAlone) / clients)) KiB |
| Messages the clients received, a minute each | $(awk -v m="$messages" -v c="$clients" -v s="$((ended - busy))" 'BEGIN { printf "%.1f", m * 60 / c / s }') |
TABLE
