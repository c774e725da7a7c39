// What the host publishes, as topics and payloads: a state topic per variable, the host's
// availability, and the discovery configs that Home Assistant (and openHAB's Home Assistant
// binding) read from <discovery prefix>/<component>/<node id>/<object id>/config.
//
// A temperature variable is the reading slot of a sensor instance: an instance whose settings
// name a ROM id (Settings/DeviceID) and a float variable (Settings/Variable1). Each becomes a
// sensor entity of a device per sensor instance (the ROM id its identifier), linked through
// via_device to a device for the bus its instance hangs on. The host knows these instances only
// from the store. Pure functions over the store's records. [any thread]
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZULTypes.h"

namespace zulhost {

class HostStore;
struct StoredVariable;

inline constexpr const char* kMqttOnline = "online";
inline constexpr const char* kMqttOffline = "offline";

struct MqttTopics {
    std::string prefix;          // the state and availability topics start with it
    std::string discoveryPrefix; // "homeassistant"

    std::string availability() const { return prefix + "/availability"; }
    // prefix/variables/<identifier>; the wildcards + and # of an identifier become _.
    std::string state(const std::string& identifier) const;
    // The prefix as discovery topics and identifiers take it: [A-Za-z0-9_-] only.
    std::string nodeId() const;
};

struct MqttBus {
    uint16_t id = 0;
    std::string name;
    std::string module; // the module's name, e.g. "TMEX"
};

struct MqttSensor {
    std::string variable; // its identifier
    std::string rom;      // 16 hexadecimal digits, upper case
    uint16_t instance = 0;
    std::string name;  // the instance's name
    int family = -1;   // Settings/DeviceFamily; -1 when not set
    int interval = 0;  // Settings/Interval in minutes; 0: no timed reading
    std::optional<MqttBus> bus;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool operator==(const MqttMessage&) const = default;
};

// The temperature variables of the store, by instance ID. `moduleName` names a module GUID.
std::vector<MqttSensor> temperatureSensors(HostStore& store,
                                           const std::function<std::string(const ZULGUID&)>& moduleName);

// One sensor config per temperature variable and one per bus (a connectivity entity that gives
// the bus device something to show: whether the host is online), each retained.
std::vector<MqttMessage> discoveryMessages(const MqttTopics& topics, const std::vector<MqttSensor>& sensors);

// A variable's value as plain text: numbers with a dot, true/false, texts as they are, date-times
// as ISO 8601 local time.
std::string statePayload(const StoredVariable& variable);

} // namespace zulhost
