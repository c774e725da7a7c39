# The pieces of the whole-host benchmarks (whole-host.sh, web-clients.sh): a stored tree over a
# simulated bus, a host run headless, its private memory and its readings. Sourced; $bin is the
# folder of zulkernel and tmexctl, $pids the hosts started.

# make_tree DIR SENSORS BULK: bus file, port configuration and the stored tree.
make_tree() {
    local dir=$1 sensors=$2 bulk=$3
    rm -rf "$dir"
    mkdir -p "$dir"
    for ((i = 1; i <= sensors; i++)); do
        printf 'device 28 %012X temperature=%d.5 power=external\n' $((0x100000 + i * 7919)) $((15 + i % 10))
    done >"$dir/bus.txt"
    printf 'default = 1\nport 1 = sim:bus.txt\n' >"$dir/ports.conf"
    export TMEX_PORTS=$dir/ports.conf
    local z=("$bin/zulkernel" --data "$dir/data")
    local bus
    bus=$("${z[@]}" add TMEX Bus)
    [ "$bulk" = 0 ] || "${z[@]}" set "$bus" BulkConversion 1 --integer
    local n=0 rom id var
    for rom in $("$bin/tmexctl" list | awk '{print $1}'); do
        n=$((n + 1))
        var=$(printf 'House.T%03d' $n)
        id=$("${z[@]}" add OneWire "Sensor $n" --parent "$bus")
        "${z[@]}" set "$id" DeviceID "$rom"
        "${z[@]}" set "$id" DeviceFamily 0x28 --integer
        "${z[@]}" set "$id" Interval 1 --integer
        "${z[@]}" add-variable "$var" float >/dev/null
        "${z[@]}" set "$id" Variable1 "$var"
    done
    [ "$n" = "$sensors" ] || { echo "$dir: tmexctl list found $n of $sensors devices" >&2; exit 1; }
}

# uss PID: private memory in KiB.
uss() { awk '/^Private_(Clean|Dirty|Hugetlb):/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }

# run_host DIR: starts the host headless; its pid goes to DIR/pid.
start_host() {
    local dir=$1
    TMEX_PORTS=$dir/ports.conf "$bin/zulkernel" --headless --data "$dir/data" 2>"$dir/host.log" &
    echo $! >"$dir/pid"
    pids+=($!)
}

# readings DIR START END SENSORS: the "[Variables] X = v" lines of the host's log from START
# (the first reading) to END (seconds since the epoch): readings a minute, sensors read, the
# longest any variable went without a fresh value, minute windows in which every sensor was read.
readings() {
    awk -v end="$3" -v sensors="$4" '
        / \[Variables\] House\.T[0-9]+ = / {
            split($1, d, "-"); split($2, t, ":")
            s = mktime(d[1] " " d[2] " " d[3] " " t[1] " " t[2] " " t[3])
            v = $5
            if (first == "") first = s
            if (v in last) { gap = s - last[v]; if (gap > worst) worst = gap }
            else { read++; firstOf[v] = s }
            last[v] = s; count++
            w = int((s - first) / 60); hit[w, v] = 1
        }
        END {
            if (first == "") { print "0 0 - - -"; exit }
            for (v in last) if (end - last[v] > worst) worst = end - last[v]
            full = 0; windows = int((end - first) / 60)
            for (w = 0; w < windows; w++) {
                n = 0; for (v in last) if ((w, v) in hit) n++
                if (n == sensors) full++
            }
            printf "%.1f %d %d %d %d\n", count * 60 / (end - first), read, worst, full, windows
        }' "$1/host.log"
}

