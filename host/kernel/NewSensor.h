// A sensor instance made for a device found on a bus, by `zulkernel adopt` and by the window's
// "Add all found sensors…": the devices and variables the sensors there are hold already, the
// name and variable a device gets, and the settings it starts with.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "HostStore.h"

namespace zulhost {

// What the sensor instances of the store stand for.
class SensorsThereAre {
public:
    explicit SensorsThereAre(HostStore& store); // an empty set for a store not made yet: SensorsThereAre()
    SensorsThereAre() = default;

    // Whether an instance has the device (a ROM id text in any form).
    bool has(const std::string& rom) const;
    // Whether a sensor feeds the variable (compared without case).
    bool feeds(const std::string& variable) const { return fed_.count(QString::fromStdString(variable).toLower()) != 0; }

    // What a device is called when neither a bus file nor the user names it: "DS18B20 28-0000045a1b2c".
    static std::string defaultName(const std::string& model, const std::string& kernelRom);

    // The instance's name and its variable for a device; `given` is the bus file's or the user's
    // name ("" for none). The variable is PREFIX.<identifier of the name>, or PREFIX.<kernel-form
    // ROM id> without a name or when another sensor feeds that variable (two devices of one name).
    struct Names {
        std::string instance;
        std::string variable;
    };
    Names names(const std::string& prefix, const std::string& model, const std::string& kernelRom,
                const std::string& given) const;

    // Counts the device and its variable as taken, for the next device of the same run.
    void take(const std::string& rom, const std::string& variable);

private:
    std::vector<std::string> known_; // ROM id texts, the system's form
    std::set<QString> fed_;          // lower case
};

// The first part of a new sensor's variable and its reading interval unless the user gives others.
inline constexpr const char* kNewSensorPrefix = "OneWire";
inline constexpr int32_t kNewSensorInterval = 5; // minutes

// The device a new sensor reads and how.
struct NewSensor {
    std::string rom; // any form
    uint8_t family = 0;
    int32_t interval = kNewSensorInterval;
    std::string variable;
    std::string unit; // declared for the variable until the sensor declares it itself; "" none
};

// Writes the settings a new sensor instance `id` starts with: its device, interval, variable,
// a first reading at its start, and the variable's unit.
bool writeNewSensorSettings(HostStore& store, uint16_t id, const NewSensor& sensor);

} // namespace zulhost
