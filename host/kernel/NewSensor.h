// A sensor instance made for a device found on a bus, by `zulkernel adopt` and by the window's
// "Add all found sensors…": the device as the family table describes it, the devices and
// variables the sensors there are hold already, the name and variable a device gets, and the
// settings it starts with.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "HostStore.h"

namespace zulhost {

// A device a bus search met, as the family table describes it.
struct FoundDevice {
    std::string rom;       // ROM id text: 16 digits, CRC first
    std::string kernelRom; // "28-0000045a1b2c"
    uint8_t family = 0;
    std::string model;     // "DS18B20"; the family's description when it is not read
    bool readable = false; // the sensor plug-in has a reader for its family
    std::string unit;      // the unit of the first value a reading gives ("°C")
    std::string name;      // what a bus description file calls it; "" when nothing does
};
// A device of a search result (ROM id text, CRC first), without a name.
FoundDevice describeDevice(const std::string& romText, uint8_t family);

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
