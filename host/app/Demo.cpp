#include "Demo.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <QFile>

#include "BusNames.h"
#include "HostStore.h"
#include "HostUtil.h"

#include "BusGate_Types.h"
#include "SensorNode_Types.h"
#include "ZULDateTime.h"
#include "UserFile.h"

namespace zulhost {
namespace {

namespace fs = std::filesystem;

// The demo's buses: port 1 (the default port, the first arbiter's) and port 2 (the second
// arbiter's, named by its Port setting).
struct DemoBus {
    const char* file;
    const char* arbiter;
};
constexpr DemoBus kBuses[] = {{"demo-bus.txt", "Demo bus"}, {"demo-bus-2.txt", "Garage bus"}};
constexpr const char* kPortsFile = "tmex-ports.conf";
constexpr int32_t kDemoInterval = 1; // minutes
constexpr size_t kMaxBusFileBytes = 4 * 1024 * 1024;

std::string DemoFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/zulkernel-demo";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/zulkernel-demo";
}

bool WriteText(const fs::path& file, const std::string& text, std::string& error)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) error = "cannot write " + file.string();
    return bool(out);
}

// One device of the demo buses that the sensor plug-in reads.
struct DemoDevice {
    std::string rom; // ROM id text: CRC, serial number (most significant first), family
    uint8_t family = 0;
    size_t bus = 1; // its bus: the demo's port number
};

// The readable devices of the shipped demo buses, as the build found them with the driver and the
// sensor plug-in's family table (tools/demo-devices): one "ROMID FAMILY BUS" line each.
bool DemoDevices(std::vector<DemoDevice>& devices, std::string& error)
{
    QFile prepared(QStringLiteral(":/demo/demo-devices.txt"));
    if (!prepared.open(QIODevice::ReadOnly)) {
        error = "the demo devices are missing from this build";
        return false;
    }
    std::istringstream lines(prepared.readAll().toStdString());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        DemoDevice d;
        std::string family;
        if (line.empty() || line[0] == '#' || !(words >> d.rom >> family >> d.bus)) continue;
        if (d.bus < 1 || d.bus > std::size(kBuses)) continue;
        d.family = static_cast<uint8_t>(std::stoul(family, nullptr, 16));
        devices.push_back(d);
    }
    return true;
}

bool CreateDemoInstances(HostStore& store, const std::string& busText, std::string& error)

{
    std::vector<DemoDevice> devices;
    if (!DemoDevices(devices, error)) return false;
    // The sensors' configuration, as the sensor plug-in reads it; each declares itself when it starts.
    auto configure = [&](uint16_t id, const char* key, const SettingValue& value) {
        return store.writeSetting(id, SENSORNODE_SETTINGS_PATH, key, value);
    };
    const auto rooms = busDeviceNames(busText);

    // An arbiter per bus; the first keeps the default port, the others name theirs.
    std::vector<uint16_t> arbiters;
    for (size_t bus = 1; bus <= std::size(kBuses); ++bus) {
        StoredInstance arbiter;
        arbiter.id = store.allocateId({});
        arbiter.module = MODULE_GUID_BUSGATE;
        arbiter.name = kBuses[bus - 1].arbiter;
        if (!arbiter.id || !store.insertInstance(arbiter) ||
            (bus > 1 && !store.writeSetting(arbiter.id, BUSGATE_SETTINGS_PATH, BUSGATE_KEY_PORT,
                                            SettingValue::ofString(std::to_string(bus))))) {
            error = "cannot store the demo instances in " + store.file();
            return false;
        }
        arbiters.push_back(arbiter.id);
    }
    for (const DemoDevice& device : devices) {
        const std::string& rom = device.rom;
        const auto room = rooms.find(busDeviceKey(rom));
        const std::string name = room != rooms.end() ? capitalised(room->second) : "Sensor " + rom;
        const std::string variable = "Demo." + (room != rooms.end() ? nameIdentifier(room->second) : rom);

        StoredInstance sensor;
        sensor.id = store.allocateId({});
        sensor.module = MODULE_GUID_SENSORNODE;
        sensor.name = name;
        sensor.parent = arbiters[device.bus - 1];
        const bool stored = sensor.id && store.insertInstance(sensor) &&
                            configure(sensor.id, SENSORNODE_KEY_DEVICE_ID, SettingValue::ofString(rom)) &&
                            configure(sensor.id, SENSORNODE_KEY_FAMILY, SettingValue::ofInteger(device.family)) &&
                            configure(sensor.id, SENSORNODE_KEY_INTERVAL, SettingValue::ofInteger(kDemoInterval)) &&
                            configure(sensor.id, SENSORNODE_KEY_VARIABLE1, SettingValue::ofString(variable)) &&
                            configure(sensor.id, SENSORNODE_KEY_READ_AT_START, SettingValue::ofInteger(1)) &&
                            (store.variable(variable) || store.createVariable(variable, VAR_TYPE_FLOAT, ZULNow()));
        if (!stored) {
            error = "cannot store the demo instances in " + store.file();
            return false;
        }
    }
    return true;
}

} // namespace

bool setUpDemo(HostOptions& options, std::string& error)
{
    // The demo keeps to a data folder of its own unless one is named on the command line, so it
    // never touches the user's real data or port configuration.
    if (fs::path(options.dataFolder).lexically_normal() == fs::absolute(defaultDataFolder()).lexically_normal())
        options.dataFolder = DemoFolder();
    if (auto problem = makeDataFolder(options.dataFolder)) {
        error = *problem;
        return false;
    }
    const fs::path folder(options.dataFolder);

    // Each shipped bus is copied once: a demo bus the user has edited stays as it is. The rooms
    // of all buses name the sensors.
    std::string busText;
    std::string ports = "# Port configuration of the zulkernel demo: its simulated buses.\ndefault = 1\n";
    for (size_t bus = 1; bus <= std::size(kBuses); ++bus) {
        const char* file = kBuses[bus - 1].file;
        QFile shipped(QStringLiteral(":/demo/") + QString::fromLatin1(file));
        if (!shipped.open(QIODevice::ReadOnly)) {
            error = std::string("the demo bus ") + file + " is missing from this build";
            return false;
        }
        if (!fs::exists(folder / file) && !WriteText(folder / file, shipped.readAll().toStdString(), error)) return false;
        // Read as the driver reads it: a FIFO or a device put there must not stop the host.
        const std::optional<std::string> text =
            zul::readUserFile((folder / file).string(), "demo bus", kMaxBusFileBytes, error);
        if (!text) return false;
        busText += *text + "\n";
        ports += "port " + std::to_string(bus) + " = sim:" + file + "\n";
    }
    if (!WriteText(folder / kPortsFile, ports, error)) return false;
    // The driver of this process reads this configuration instead of the user's.
    ::setenv("TMEX_PORTS", (folder / kPortsFile).c_str(), 1);

    DataFolderLock lock(options.dataFolder);
    if (!lock.held()) return true; // another demo runs there; the host start reports it
    try {
        auto store = HostStore::open((folder / "zulkernel.db").string());
        // All of it or nothing: a host stopped half-way leaves an empty store, made afresh next time.
        if (store->instances().empty() &&
            !store->transaction([&] { return CreateDemoInstances(*store, busText, error); })) {
            if (error.empty()) error = "cannot store the demo instances in " + store->file();
            return false;
        }
    } catch (const StoreError& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace zulhost
