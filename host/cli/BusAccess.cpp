#include "BusAccess.h"

#include <cstdlib>

#include "BusNames.h"
#include "OneWireFamilies.h"
#include "OneWireRomId.h"
#include "OneWireRomText.h"
#include "UOneWireBase.h"
#include "UPortDriver.h"
#include "UserFile.h"
#include "iBTMEXPW.h"

namespace zulhost {

namespace {
constexpr size_t kMaxBusFileBytes = 4 * 1024 * 1024;

// The names a simulated port's bus description file gives its devices; none for other ports.
std::map<std::string, std::string> namesOnPort(int16_t port)
{
    const std::string text = PortDriver::PortText(port);
    if (text.rfind("sim:", 0) != 0) return {};
    std::string error;
    const auto bus = zul::readUserFile(text.substr(4), "bus description", kMaxBusFileBytes, error);
    return bus ? busDeviceNames(*bus) : std::map<std::string, std::string>{};
}
} // namespace

BusAccess::BusAccess(const std::string& pluginFolder)
{
    const char* named = std::getenv(iBTMEXPW::DriverEnvironmentVariable);
    const std::string driver = named && *named ? std::string(named) : pluginFolder + "/" + iBTMEXPW::DriverFileName;
    if (!iBTMEXPW::Load(driver)) problem_ = "cannot load the 1-Wire driver: " + iBTMEXPW::LastError();
}

BusAccess::~BusAccess() { iBTMEXPW::Unload(); }

std::optional<int16_t> BusAccess::portNumber(const std::string& setting)
{
    if (problem_) return std::nullopt;
    std::string error;
    return PortDriver::Resolve(setting, error);
}

std::optional<std::string> BusAccess::portProblem(const std::string& setting)
{
    if (problem_) return *problem_;
    std::string error;
    if (PortDriver::Resolve(setting, error)) return std::nullopt;
    return (error.empty() ? "the driver has no port \"" + setting + "\"" : error) +
           "; \"tmexctl ports\" lists the configured ports";
}

std::optional<std::vector<FoundDevice>> BusAccess::search(const std::string& setting, std::string& error)
{
    if (problem_) {
        error = *problem_;
        return std::nullopt;
    }
    const auto port = PortDriver::Resolve(setting, error);
    if (!port) return std::nullopt;
    TOneWireBase bus;
    TOneWireDevices devices;
    if (!bus.OpenPort(setting) || bus.GetDevices(devices, 0) < 0 || bus.LastFault().Cause != TReadingCause::None) {
        error = bus.PortError.empty() ? iBTMEXPW::DriverErrorText() : bus.PortError;
        if (error.empty()) error = "the search of the bus broke off";
        return std::nullopt;
    }
    const auto names = namesOnPort(*port);
    std::vector<FoundDevice> found;
    for (const TOneWireDevice& d : devices) {
        FoundDevice f = describeDevice(std::string(ShortStringText(d.RomText)), d.Family);
        if (auto name = names.find(busDeviceKey(f.rom)); name != names.end()) f.name = name->second;
        found.push_back(std::move(f));
    }
    return found;
}

} // namespace zulhost
