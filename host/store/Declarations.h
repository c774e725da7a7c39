// What an instance declares about itself, read from its own settings under the path "Declared"
// (docs/declarations.md): the device it stands for, the bus it is on, the variables it feeds with
// their unit and kind, its health, an arbiter's port. The host's services (MQTT, `zulkernel
// status`, the window's units) know an instance only through this, never through its private keys.
// Pure functions over one instance's stored settings. [any thread]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HostStore.h"

namespace zulhost {

inline constexpr const char* kDeclaredPath = "Declared";
// "Declared/Units/<identifier>" = the unit of the values the instance writes there.
inline constexpr const char* kDeclaredUnitsPath = "Declared/Units";
// Where stores made before the declarations kept the units: "Units/<identifier>" = unit.
inline constexpr const char* kOldUnitsPath = "Units";

struct DeclaredVariable {
    std::string identifier; // as the instance gave it
    std::string unit;       // "°C"; "" for none
    std::string kind;       // "temperature", "alarm", …; "" when not declared
};

struct DeclaredHealth {
    std::string state; // "ok", "failing", "never read"
    std::optional<double> lastGood;    // day count, local time
    std::string lastCause;
    std::optional<double> lastFailure; // day count, local time
    int64_t failures = 0, readings = 0, crcErrors = 0, retries = 0;

    bool failing() const { return state == "failing"; }
};

// A sensor's alarm: its readings judged by its thresholds.
struct DeclaredAlarm {
    std::string state;            // "none", "high", "low"
    std::optional<double> value;  // the reading that began it
    std::optional<double> since;  // day count, local time

    bool active() const { return state == "high" || state == "low"; }
};

struct DeclaredPort {
    std::string name;   // "port 1 (sim:demo-bus.txt)"
    int number = 0;     // 0: not known
    std::string state;  // "ok", "failing", "unknown"
    std::string cause;  // why it fails, or why its state is unknown
};

struct Declaration {
    // The device, for an instance that stands for one.
    std::string rom;   // 16 hexadecimal digits, upper case; "" when it declares no device
    int family = -1;   // -1: not declared
    std::string model; // "DS18B20"
    uint16_t bus = 0;  // the instance ID of its arbiter; 0: none
    int period = 0;    // seconds between timed readings; 0: none
    std::vector<DeclaredVariable> variables; // by identifier
    std::optional<DeclaredHealth> health;
    std::optional<DeclaredAlarm> alarm; // a sensor that judges its readings
    std::optional<DeclaredPort> port; // an arbiter's

    bool device() const { return !rom.empty(); }
};

// The declaration in one instance's settings (HostStore::settings). The old "Units" path counts
// where the instance declares no units of its own under "Declared".
Declaration readDeclaration(const std::vector<StoredSetting>& settings);
inline Declaration declarationOf(HostStore& store, uint16_t instance) { return readDeclaration(store.settings(instance)); }

// Whether a setting's path is part of a declaration ("" — every setting deleted — counts too).
bool isDeclarationPath(const std::string& path);

// What a setting written or deleted changes of a declaration: nothing, the health's state, one of
// the health's figures (written after every reading), or the rest of it.
enum class DeclarationChange { None, HealthState, HealthFigure, Other };
DeclarationChange declarationChange(const std::string& path, const std::string& key);

} // namespace zulhost
