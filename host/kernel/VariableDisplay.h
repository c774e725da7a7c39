// How a host variable is shown, in the window and by `zulkernel variables`: its value with the
// unit where one is known, "never set" for a variable no one has set yet, the age of the value and
// the state of the instance that feeds it.
//
// A variable's instance is the one that declares it (Declarations.h, "Declared/Units/Kitchen.Temp"
// = "°C" or "Declared/Kinds/…"); its unit, period and health are that instance's. When several
// instances declare one variable, the lowest instance ID wins.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <QString>

#include "Declarations.h"
#include "HostStore.h"

namespace zulhost {

// What the instance that feeds a variable declares about it.
struct VariableSource {
    uint16_t instance = 0;
    std::string unit;                      // "" when none is declared
    int period = 0;                        // seconds between timed readings; 0: none
    std::optional<DeclaredHealth> health;  // none: the instance declares no health
};

class VariableUnits {
public:
    // The units every instance in the store declares.
    static VariableUnits of(HostStore& store);
    // Takes one instance's declaration anew (an empty one: the instance is gone).
    void declare(uint16_t instance, const Declaration& declaration);
    // The unit of a variable (identifiers without regard to letter case); "" when none is known.
    std::string unitOf(const std::string& identifier) const;
    // The instance that declares a variable; nullptr for a variable no instance declares.
    const VariableSource* sourceOf(const std::string& identifier) const;
    // Seconds between the timed readings of the instance that declares the variable (its
    // declared Period); 0 when none reads it on a timer.
    int periodOf(const std::string& identifier) const;
    // isStale for the variable's declared period.
    bool stale(const StoredVariable& variable, double now) const;

private:
    std::map<QString, VariableSource> sources_; // by lower-case identifier
};

// What a value may be late past its sensor's period before it counts as stale: a reading's bus
// wait and conversion.
inline constexpr int kStaleSlackSeconds = 30;

// Whether a value is older than its instance's declared period and the slack for the reading
// itself: no reading has come when one was due (the host was stopped, the sensor fails), or the
// value was stored before the host last started. Never for a period of 0.
bool isStale(const StoredVariable& variable, int declaredPeriod, double now);

// The state of a variable's instance, as the window shows it: "ok", "failing" (with its cause),
// "never read", "stale"; "" for a variable no instance declares.
struct VariableState {
    std::string text;
    std::string cause; // why it fails; "" otherwise
};
VariableState variableState(const StoredVariable& variable, const VariableSource* source, double now);

// When a value changed, compactly: the time of day for today, the date otherwise; "-" for never.
QString variableChangedText(const StoredVariable& variable, double now);

// "21.5 °C", "true", "never set".
std::string variableDisplayText(const StoredVariable& variable, const std::string& unit);

// How old a value changed at `changed` is at `now` (both day counts): "12 s", "5 min", "3 h 4 min",
// "2 d 3 h"; "" for a variable never set. A value from the future (clock set back) is "0 s".
std::string variableAgeText(const StoredVariable& variable, double now);

} // namespace zulhost
