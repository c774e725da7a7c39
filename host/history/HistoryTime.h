// The times of the history as a user types and reads them: ISO 8601 with the offset from UTC,
// so that a printed time means one instant wherever it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QTimeZone>

namespace zulhost {

// The offsets from UTC of one zone: looked up in the zone database once for each span between
// two of its transitions, so that a listing of many rows asks it seldom.
class ZoneOffsets {
public:
    explicit ZoneOffsets(QTimeZone zone);
    int at(int64_t msSinceEpoch); // seconds east of UTC
private:
    QTimeZone zone_;
    int64_t from_ = 1, until_ = 0; // where offset_ holds: [from_, until_), empty at first
    int offset_ = 0;
};

// "2026-05-01T10:15:02.123+02:00": local time with its offset ("Z" at UTC); in the system's
// zone, or in `zone`.
std::string historyTimeText(int64_t msSinceEpoch);
std::string historyTimeText(int64_t msSinceEpoch, ZoneOffsets& zone);

// A time given on the command line, relative to `now` where it is a duration back:
//   2026-05-01, 2026-05-01T10:15, 2026-05-01 10:15:02, with Z or +02:00 (without: local time)
//   now; 90s, 30m, 6h, 7d, 2w: that long before now
std::optional<int64_t> parseHistoryTime(const std::string& text, int64_t now);

} // namespace zulhost
