// What the host publishes, as topics and payloads: a state topic per variable, the host's
// availability, a sensor's availability (from its health), and the discovery configs that Home Assistant (and openHAB's Home Assistant
// binding) read from <discovery prefix>/<component>/<node id>/<object id>/config.
//
// A sensor is an instance that declares a device (its ROM id) and the variables it feeds
// (Declarations.h). Each existing variable it declares becomes a sensor entity of a device per
// sensor instance (the ROM id its identifier), linked through via_device to a device for the bus
// it declares. The host knows these instances only from their declarations. Pure functions.
// [any thread]
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Declarations.h"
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
    // prefix/sensors/<ROM>/availability: "offline" while the sensor's readings fail.
    std::string sensorAvailability(const std::string& rom) const { return prefix + "/sensors/" + rom + "/availability"; }
    // prefix/sensors/<ROM>/alarm: "ON" while the sensor's reading is outside its thresholds.
    std::string sensorAlarm(const std::string& rom) const { return prefix + "/sensors/" + rom + "/alarm"; }
    // prefix/variables/<identifier as one topic level> (MqttTopic.h).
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
    uint16_t instance = 0;
    std::string name;     // the instance's name
    Declaration declared; // its variables: those that exist, by their stored identifiers
    std::optional<MqttBus> bus;

    const std::string& rom() const { return declared.rom; }
    // Its health says the last reading failed.
    bool failing() const { return declared.health && declared.health->failing(); }
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool operator==(const MqttMessage&) const = default;
};

// A variable's identifier as stored; nullopt when there is no such variable.
using StoredIdentifier = std::function<std::optional<std::string>(const std::string& identifier)>;

// The sensor an instance's declaration makes; nullopt unless it declares a device and an
// existing variable.
std::optional<MqttSensor> mqttSensor(const StoredInstance& instance, Declaration declaration,
                                     const StoredIdentifier& stored, std::optional<MqttBus> bus);

// The sensors of the store, by instance ID. `moduleName` names a module GUID.
std::vector<MqttSensor> temperatureSensors(HostStore& store,
                                           const std::function<std::string(const ZULGUID&)>& moduleName);

// Its availability topic and payload, retained.
MqttMessage sensorAvailability(const MqttTopics& topics, const MqttSensor& sensor);

// Its alarm's state topic and payload ("ON", "OFF"), retained; nullopt for a sensor that declares
// no alarm.
std::optional<MqttMessage> sensorAlarm(const MqttTopics& topics, const MqttSensor& sensor);

// One sensor config per variable of the sensor, and a binary_sensor of device class "problem"
// for its alarm when it declares one, retained.
std::vector<MqttMessage> sensorDiscovery(const MqttTopics& topics, const MqttSensor& sensor);
// The config of a bus (a connectivity entity that gives the bus device something to show:
// whether the host is online), retained.
MqttMessage busDiscovery(const MqttTopics& topics, const MqttBus& bus);
// Every sensor's configs, then one per bus a sensor is on.
std::vector<MqttMessage> discoveryMessages(const MqttTopics& topics, const std::vector<MqttSensor>& sensors);

// A variable's value as plain text: numbers with a dot, true/false, texts as they are, date-times
// as ISO 8601 local time.
std::string statePayload(const StoredVariable& variable);

} // namespace zulhost
