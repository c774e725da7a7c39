// The web page's JSON API (/api/v1/…) and its Prometheus metrics (/metrics): the same model and
// store the pages show, as data for scripts and scrapers. Pure functions over what they are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostStore.h"
#include "WebModel.h"

namespace zulhost {

class HistoryStore;

// A time as ISO 8601 in local time with its offset: "2026-12-18T10:15:02.000+01:00".
std::string webIsoTime(int64_t msSinceEpoch);

// GET /api/v1/variables: every variable with identifier, type, value, unit, changed, age (s) and
// state (of the sensor that declares it; "never set", or "ok" for one no sensor declares).
std::string apiVariables(const std::vector<StoredVariable>& variables, const WebModel::Snapshot& snapshot, int64_t now);
// GET /api/v1/sensors: every sensor with its instance, name, ROM id in both forms, model, bus,
// variables, state, last good reading, failures in a row and last cause.
std::string apiSensors(const WebModel::Snapshot& snapshot, int64_t now);
// GET /api/v1/history/IDENT: at most `points` buckets of [from, to) with min, mean, max, count.
std::string apiHistory(HistoryStore& history, const std::string& identifier, int64_t from, int64_t to, int points);
// GET /metrics in the Prometheus text format: per sensor its values, reading age, failures, CRC
// errors and retries, per bus its port state, and the values written to the host's
// variables since the start.
std::string metricsText(const WebModel::Snapshot& snapshot, int64_t valuesWritten, int64_t now);

} // namespace zulhost
