// The unit of the update intervals that instances store: a minute. For tests only, the
// environment variable ZUL_INTERVAL_UNIT_MS (1 to 60000) makes it that many milliseconds, so that
// "once a minute" runs once a second without changing a stored setting. Host and plug-ins read
// it here, once per process. [any thread]
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

inline int32_t ZULIntervalUnitMs()
{
    static const int32_t unit = [] {
        constexpr int32_t Minute = 60000;
        const char* text = std::getenv("ZUL_INTERVAL_UNIT_MS");
        if (!text || !*text) return Minute;
        int32_t value = 0;
        for (const char c : std::string_view(text)) {
            if (c < '0' || c > '9' || value > Minute) return Minute;
            value = value * 10 + (c - '0');
        }
        return value >= 1 && value <= Minute ? value : Minute;
    }();
    return unit;
}
