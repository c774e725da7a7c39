// How a host variable is shown, in the window and by `zulkernel variables`: its value with the
// unit where one is known, "never set" for a variable no one has set yet, and the age of the value.
//
// The units are those the instances declare for the variables they feed (Declarations.h,
// "Declared/Units/Kitchen.Temp" = "°C"). When several instances declare one variable, the lowest
// instance ID wins.
#pragma once

#include <map>
#include <string>

#include <QString>

#include "Declarations.h"
#include "HostStore.h"

namespace zulhost {

class VariableUnits {
public:
    // The units every instance in the store declares.
    static VariableUnits of(HostStore& store);
    // Takes one instance's declaration anew (an empty one: the instance is gone).
    void declare(uint16_t instance, const Declaration& declaration);
    // The unit of a variable (identifiers without regard to letter case); "" when none is known.
    std::string unitOf(const std::string& identifier) const;
    // Seconds between the timed readings of the instance that declares the variable (its
    // declared Period); 0 when none reads it on a timer.
    int periodOf(const std::string& identifier) const;
    // Whether the value is older than the period of its sensor and some slack for the reading
    // itself: no reading has come when one was due (the host was stopped, the sensor fails).
    bool stale(const StoredVariable& variable, double now) const;

private:
    struct Declared {
        uint16_t instance;
        std::string unit;
        int period;
    };
    std::map<QString, Declared> units_; // by lower-case identifier
};

// What a value may be late past its sensor's period before it counts as stale: a reading's bus
// wait and conversion.
inline constexpr int kStaleSlackSeconds = 30;

// "21.5 °C", "true", "never set".
std::string variableDisplayText(const StoredVariable& variable, const std::string& unit);

// How old a value changed at `changed` is at `now` (both day counts): "12 s", "5 min", "3 h 4 min",
// "2 d 3 h"; "" for a variable never set. A value from the future (clock set back) is "0 s".
std::string variableAgeText(const StoredVariable& variable, double now);

} // namespace zulhost
