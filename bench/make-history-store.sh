#!/bin/sh
# Fills a data folder with the history a house of sensors read every minute leaves behind:
# VARIABLES float variables Bench.Sensor001..., DAYS days of values up to now, of which the last
# RAW_DAYS as every minute value and the rest as the hourly summaries the host's retention
# makes of them (the same hourly minimum, mean, maximum and count).
#   make-history-store.sh ZULKERNEL DIR [VARIABLES=100] [DAYS=365] [RAW_DAYS=30]
set -eu
kernel=$1
dir=$2
variables=${3:-100}
days=${4:-365}
raw=${5:-30}
rm -rf "$dir"
mkdir -p "$dir"
"$kernel" --data "$dir" store >/dev/null # a new store of the present schema
now=$(($(date +%s) / 60 * 60000))
sqlite3 "$dir/zulkernel.db" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
BEGIN;
WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $variables)
INSERT INTO variables(identifier, type, value, changed) SELECT printf('Bench.Sensor%03d', i), 2, 0, 46000 FROM s;
INSERT INTO history_series(id, identifier, type) SELECT rowid, identifier, 2 FROM variables
    WHERE identifier LIKE 'Bench.Sensor%';
-- A day's swing, a slow drift per sensor and some noise.
CREATE TEMP VIEW minutes AS WITH RECURSIVE m(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM m WHERE k < $days * 1440 - 1)
    SELECT k, $now - ($days * 1440 - k) * 60000 AS t FROM m;
INSERT INTO history_values(series, t, value)
    SELECT h.id, t, round(15 + 8 * sin(k * 6.2832 / 1440) + h.id * 0.05 + ((k * 7919 + h.id * 31) % 100) / 50.0, 4)
    FROM history_series h, minutes WHERE t >= $now - $raw * 86400000 ORDER BY h.id, t;
INSERT INTO history_hours(series, t, min, mean, max, count)
    SELECT id, hour, min(v), avg(v), max(v), count(*) FROM (
        SELECT h.id AS id, (t / 3600000) * 3600000 AS hour,
               round(15 + 8 * sin(k * 6.2832 / 1440) + h.id * 0.05 + ((k * 7919 + h.id * 31) % 100) / 50.0, 4) AS v
        FROM history_series h, minutes WHERE t < (($now - $raw * 86400000) / 3600000) * 3600000)
    GROUP BY id, hour ORDER BY id, hour;
DELETE FROM history_values WHERE t < (($now - $raw * 86400000) / 3600000) * 3600000;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
"$kernel" --data "$dir" store
