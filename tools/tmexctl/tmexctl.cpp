// tmexctl: lists and reads the devices on a 1-Wire port through the driver library, with the same
// bus access and readers the sensor plug-in uses.
//
//   tmexctl [--port PORT] list
//   tmexctl [--port PORT] read [ROMID...] [--devices FILE]
//   tmexctl [--port PORT] alarms [--no-convert]
//   tmexctl ports
//
// Exit codes: 0 done, 1 the port, the driver, the search or a reading failed, 2 the command line
// is wrong.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OneWireFamilies.h"
#include "ProgramVersion.h"
#include "UserFile.h"
#include "OneWireReading.h"
#include "OneWireRomId.h"
#include "OneWireRomText.h"
#include "UOneWireBase.h"
#include "UOneWireReader.h"
#include "iBTMEXPW.h"
#include "tmex_ext.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// The read families' models come from the family table.
const std::string Usage = std::string(
    "Usage: tmexctl [--port PORT] COMMAND\n"
    "\n"
    "Commands:\n"
    "  list           list the devices on the port: ROM id, the Linux kernel's name of it,\n"
    "                 family code, family\n"
    "  read [ROMID...]\n"
    "                 read the temperature of the devices ROMID (840000045A1B2C28, family\n"
    "                 first 282C1B5A04000084, 28.2C1B5A040000 as OWFS writes it, or\n"
    "                 28-0000045a1b2c as the kernel does; any letter case) without a\n"
    "                 search, or else of every sensor the\n"
    "                 search finds (") + ReadFamilyModels("and") + "); all of them convert at once\n"
    "  alarms         one bus-wide conversion, then one Alarm Search: each sensor whose\n"
    "                 reading crossed its alarm thresholds, with its value and TH/TL\n"
    "  ports          the adapters found on this machine and the configured ports, each\n"
    "                 with the port text to use\n"
    "\n"
    "Options:\n"
    "  --port PORT    the port to use: a port number of the port configuration, or a port\n"
    "                 written out as sim:FILE (a simulated bus), ds2480b:DEVICE (a DS2480B\n"
    "                 adapter on a serial device) or w1:MASTER (a bus master of the kernel's\n"
    "                 1-Wire core). Default: the configuration's default port\n"
    "  --devices FILE read the sensors whose ROM ids FILE lists, the first word of each\n"
    "                 line (the output of list will do; # starts a comment), without a\n"
    "                 search\n"
    "  --no-convert   alarms: search without a conversion first, by the flags of the\n"
    "                 last one\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "The port configuration is the file that TMEX_PORTS names, or else\n"
    "~/.config/tmex/ports.conf (see docs/tmex.md).\n"
    "Exit codes: 0 done, 1 the port, the driver, the search or a reading failed, 2 usage error.\n";

// The family table's row of a family the sensor plug-in reads, else null.
const TOneWireFamily* SensorFamily(uint8_t family)
{
    const TOneWireFamily* row = FindOneWireFamily(family);
    return row && row->Readable() ? row : nullptr;
}

struct TCommandLine {
    std::optional<std::string> Port;
    std::optional<std::string> Devices;
    std::string Command;
    std::vector<std::string> Arguments;
    bool Help = false;
    bool NoConvert = false;
    bool Version = false;
};

struct TUsageError {
    std::string Message;
};

TCommandLine Parse(int argc, char** argv)
{
    TCommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            line.Help = true;
        } else if (arg == "--version") {
            line.Version = true;
        } else if (arg == "--port") {
            if (i + 1 >= argc) throw TUsageError{"--port needs a port"};
            line.Port = argv[++i];
        } else if (arg.starts_with("--port=")) {
            line.Port = std::string(arg.substr(7));
        } else if (arg == "--devices") {
            if (i + 1 >= argc) throw TUsageError{"--devices needs a file"};
            line.Devices = argv[++i];
        } else if (arg.starts_with("--devices=")) {
            line.Devices = std::string(arg.substr(10));
        } else if (arg == "--no-convert") {
            line.NoConvert = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw TUsageError{"unknown option " + std::string(arg)};
        } else if (line.Command.empty()) {
            line.Command = arg;
        } else {
            line.Arguments.emplace_back(arg);
        }
    }
    if (line.Help || line.Version) return line;
    if (line.Port && line.Port->empty()) throw TUsageError{"--port needs a port"};
    if (line.Command.empty()) throw TUsageError{"no command given"};
    if (line.Command != "list" && line.Command != "read" && line.Command != "alarms" && line.Command != "ports")
        throw TUsageError{"unknown command " + line.Command};
    if ((line.Command == "list" || line.Command == "ports" || line.Command == "alarms") && !line.Arguments.empty())
        throw TUsageError{line.Command + " takes no arguments"};
    if (line.Command == "ports" && line.Port) throw TUsageError{"ports takes no --port"};
    if (line.Devices && line.Devices->empty()) throw TUsageError{"--devices needs a file"};
    if (line.Devices && line.Command != "read") throw TUsageError{"--devices goes with read"};
    if (line.NoConvert && line.Command != "alarms") throw TUsageError{"--no-convert goes with alarms"};
    return line;
}

std::string ProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    const std::string exe(buffer, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

std::string DriverError()
{
    const char* text = TMExtLastError();
    return text && *text ? text : "no reason given";
}

// Where a port configuration is read, said where there is none to use.
const std::string PortConfigurationPlaces =
    "the service reads /etc/zulkernel/tmex-ports.conf, a user ~/.config/tmex/ports.conf or the file "
    "TMEX_PORTS names (see docs/tmex.md)";

int Fail(const std::string& message)
{
    std::fprintf(stderr, "tmexctl: %s\n", message.c_str());
    return ExitFailure;
}

// A number of the configuration: 1 to 15, nothing else.
std::optional<int16_t> PortNumber(const std::string& text)
{
    if (text.empty() || text.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 15) return std::nullopt;
    return static_cast<int16_t>(value);
}

// Makes the chosen port the default port of this process, which is where the bus access of the
// plug-in looks (TMReadDefaultPort). Returns an exit code, ExitOk when the port is set.
// The port as the user named it: the --port text, or the configuration's default port. A port
// written out gets a number the driver hands out, which the user never typed.
std::string PortName;

int SelectPort(const std::optional<std::string>& port)
{
    int16_t portNum = 0;
    int16_t portType = 0;
    if (!port) {
        const int16_t found = TMReadDefaultPort(&portNum, &portType);
        if (found == 0)
            return Fail(DriverError() + "; name a port with --port, or give a configuration a 'default = N' line (" +
                        PortConfigurationPlaces + ")");
        if (found < 0) return Fail("port configuration: " + DriverError());
        PortName = "the default port " + std::to_string(portNum);
        return ExitOk;
    }
    // The driver takes both forms: a written-out port, or a number of the configuration.
    if (port->find(':') == std::string::npos && !PortNumber(*port)) {
        std::fprintf(stderr, "tmexctl: not a port: %s (a port number 1 to 15, sim:FILE, ds2480b:DEVICE or w1:MASTER)\n",
                     port->c_str());
        return ExitUsage;
    }
    if (TMExtAddPort(port->c_str(), &portNum, &portType) != 1) {
        // A written-out port that does not read is the command line's fault; a configured number
        // that cannot be used is the configuration's.
        const bool written = !PortNumber(*port);
        Fail("port " + *port + ": " + DriverError());
        return written ? ExitUsage : ExitFailure;
    }
    TMExtSetDefaultPort(portNum, portType);
    PortName = PortNumber(*port) ? "port " + *port : *port;
    return ExitOk;
}

// Why a session on the port could not start. The driver's text starts with the port itself
// where it names it; it is said once.
std::string SessionFailure()
{
    std::string why = DriverError();
    if (why.starts_with(PortName + ": ")) why.erase(0, PortName.size() + 2);
    return "cannot open a session on " + PortName + ": " + why;
}

// Opens the port through the bus access, which stays silent about why a port fails; then the
// port is asked once more here, to tell the user.
bool OpenPort(TOneWireBase& bus)
{
    if (bus.OpenPort()) return true;
    const int32_t session = TMExtendedStartSession(bus.PortNum, bus.PortType, nullptr);
    if (session <= 0) {
        Fail(SessionFailure());
        return false;
    }
    const int16_t setup = TMSetup(session);
    const std::string why = DriverError();
    TMEndSession(session);
    const char* meaning = setup == TMEXT_SETUP_SHORTED       ? "the bus is shorted"
                          : setup == TMEXT_SETUP_NO_ADAPTER ? "the adapter does not answer"
                                                            : "set-up test failed";
    Fail(PortName + " is not usable: " + meaning +
         (why != "no reason given" ? " (" + why + ")" : ""));
    return false;
}

std::string DeviceText(const TOneWireDevice& device) { return std::string(ShortStringText(device.RomText)); }

// The search of the port: the devices into Devices, false when no search could start. A search
// that broke off part-way keeps the devices met before, and Broken says so and why; it is told
// after what was found, since the bus may hold more.
bool Search(TOneWireBase& bus, TOneWireDevices& devices, std::optional<std::string>& broken)
{
    if (bus.GetDevices(devices, 0) < 0) {
        Fail("cannot search port " + std::to_string(bus.PortNum) + ": " + DriverError());
        return false;
    }
    if (bus.LastFault().Cause != TReadingCause::None)
        broken = "the search of " + PortName + " broke off after " +
                 std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") +
                 ", so there may be more: " + bus.LastFault().Detail;
    return true;
}

// The Linux kernel's name of a ROM id text, in a column of its own beside it: 15 characters.
std::string KernelText(std::string_view romText)
{
    const std::string kernel = onewire::KernelRomId(romText);
    return kernel.empty() ? std::string(15, '-') : kernel;
}

int List()
{
    TOneWireBase bus;
    if (!OpenPort(bus)) return ExitFailure;
    TOneWireDevices devices;
    std::optional<std::string> broken;
    if (!Search(bus, devices, broken)) return ExitFailure;
    if (devices.empty() && !broken) std::fprintf(stderr, "tmexctl: no devices on port %d\n", bus.PortNum);
    for (const auto& device : devices) {
        std::printf("%s  %s  0x%s  %s\n", DeviceText(device).c_str(), KernelText(DeviceText(device)).c_str(),
                    RomByteText(device.Family).c_str(), Cp1252ToUtf8(GetFamilyDescription(device.Family)).c_str());
    }
    std::fflush(stdout);
    return broken ? Fail(*broken) : ExitOk;
}

// The lines of a text, without their line feeds; a last line without one counts too.
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A sensor to read: its ROM and the family table's row of its reader.
struct TSensor {
    TRomArray Rom{};
    const TOneWireFamily* Family = nullptr;
};

// One reading through the plug-in's reader of the family on the open session; prints its line,
// false for no reading. A failed reading names its cause, as the sensor instance's health does.
bool ReadSensor(int32_t session, const TSensor& sensor, const TReadOptions& options)
{
    if (!sensor.Family) {
        const std::string romText = RomToText(sensor.Rom);
        const uint8_t family = static_cast<uint8_t>(sensor.Rom[0] & 0xFF);
        std::printf("%s  %s  -  no reading: family 0x%s (%s) has no temperature reader\n", romText.c_str(),
                    KernelText(romText).c_str(), RomByteText(family).c_str(),
                    Cp1252ToUtf8(GetFamilyDescription(family)).c_str());
        return false;
    }
    float value = 0;
    TOneWireReader reader(*sensor.Family);
    TReadReport found;
    reader.ReadTemperatureOn(session, sensor.Rom, value, options, found);
    const TReadingReport& report = reader.Report();
    const std::string model(sensor.Family->Model());
    const std::string romText = RomToText(sensor.Rom);
    const std::string kernel = KernelText(romText);
    std::string extra;
    if (report.CrcErrors || report.Retries)
        extra = "  (" + std::to_string(report.CrcErrors) + " CRC errors, " + std::to_string(report.Retries) + " retries)";
    // The alarm thresholds the device holds, where it has them.
    std::string thresholds;
    if (found.DeviceHigh && found.DeviceLow)
        thresholds = "  TH " + std::to_string(*found.DeviceHigh) + " TL " + std::to_string(*found.DeviceLow);
    if (report.Good())
        std::printf("%s  %s  %s  %.2f \xC2\xB0" "C%s%s\n", romText.c_str(), kernel.c_str(), model.c_str(),
                    static_cast<double>(value), thresholds.c_str(), extra.c_str());
    else
        std::printf("%s  %s  %s  no reading: %s%s\n", romText.c_str(), kernel.c_str(), model.c_str(),
                    report.Text().c_str(), extra.c_str());
    std::fflush(stdout);
    return report.Good();
}

std::optional<TSensor> SensorOf(const std::string& romText)
{
    const std::optional<TRomArray> rom = TextToRom(romText);
    if (!rom) return std::nullopt;
    return TSensor{*rom, SensorFamily(static_cast<uint8_t>((*rom)[0] & 0xFF))};
}

// The sensors a device list names: the first word of each line is a ROM id; blank lines and
// what follows a # are skipped, and so are devices without a temperature reader. False, with
// the reason told, for a file that cannot be read or a word that is no ROM id.
bool ReadDeviceList(const std::string& path, std::vector<TSensor>& sensors)
{
    constexpr size_t MaxBytes = 1 << 20;
    std::string error;
    const std::optional<std::string> text = zul::readUserFile(path, "device list", MaxBytes, error);
    if (!text) {
        Fail(error);
        return false;
    }
    size_t lineNumber = 0;
    for (std::string_view line : Lines(*text)) {
        ++lineNumber;
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        const std::string word(line.substr(first, line.find_first_of(" \t\r", first) - first));
        const onewire::TRomIdParse parsed = onewire::ParseRomId(word);
        if (!parsed.Rom) {
            Fail(path + " line " + std::to_string(lineNumber) + ": " + parsed.Error);
            return false;
        }
        if (std::optional<TSensor> sensor = SensorOf(onewire::RomIdText(*parsed.Rom)); sensor && sensor->Family)
            sensors.push_back(*sensor);
    }
    return true;
}

void ReportStrongPullup(int32_t session);

// Every sensor converts at once (one bus-wide conversion that powers parasite-powered sensors
// too) and is then read on its own, all in one session. Named sensors (ROM ids, a device list)
// are read without a search, as the search would only find them again.
int Read(const TCommandLine& line)
{
    std::vector<TSensor> sensors;
    for (const std::string& argument : line.Arguments) {
        const onewire::TRomIdParse parsed = onewire::ParseRomId(argument);
        if (!parsed.Rom) {
            std::fprintf(stderr, "tmexctl: %s\n", parsed.Error.c_str());
            return ExitUsage;
        }
        // A device without a reader gets its line among the others, as a failed reading.
        if (const std::optional<TSensor> sensor = SensorOf(onewire::RomIdText(*parsed.Rom))) sensors.push_back(*sensor);
    }
    if (line.Devices && !ReadDeviceList(*line.Devices, sensors)) return ExitFailure;
    const bool named = !line.Arguments.empty() || line.Devices;

    TOneWireBase bus;
    if (!OpenPort(bus)) return ExitFailure;
    const std::string port = "port " + std::to_string(bus.PortNum);
    // A broken search: the sensors it met are read, then the failure is told.
    std::optional<std::string> broken;
    if (!named) {
        TOneWireDevices devices;
        if (!Search(bus, devices, broken)) return ExitFailure;
        for (const auto& device : devices)
            if (std::optional<TSensor> sensor = SensorOf(DeviceText(device)); sensor && sensor->Family)
                sensors.push_back(*sensor);
    }
    if (sensors.empty() && broken) return Fail(*broken);
    if (sensors.empty()) {
        const std::string where = named ? line.Devices.value_or("the ROM ids") : port;
        std::fprintf(stderr, "tmexctl: no %s %s %s\n", ReadFamilyModels("or").c_str(), named ? "in" : "on",
                     where.c_str());
        return ExitOk;
    }

    const int32_t session = TMExtendedStartSession(bus.PortNum, bus.PortType, nullptr);
    if (session <= 0) return Fail(SessionFailure());
    ReportStrongPullup(session);
    TReadOptions options;
    if (bus.ConvertBus(session)) {
        options.BusWideConversion = true;
    } else {
        std::fprintf(stderr, "tmexctl: the bus-wide conversion failed (%s); each sensor converts on its own\n",
                     bus.LastFault().Detail.c_str());
    }
    bool allRead = true;
    for (const TSensor& sensor : sensors) allRead = ReadSensor(session, sensor, options) && allRead;
    TMEndSession(session);
    if (broken) return Fail(*broken);
    return allRead ? ExitOk : ExitFailure;
}

// One bus-wide conversion (unless NoConvert), then one Alarm Search; each device in alarm is read
// from that conversion, with the thresholds it holds. A device in alarm of a family without a
// reader is listed by its ROM id.
int Alarms(const TCommandLine& line)
{
    TOneWireBase bus;
    if (!OpenPort(bus)) return ExitFailure;
    const int32_t session = TMExtendedStartSession(bus.PortNum, bus.PortType, nullptr);
    if (session <= 0) return Fail("cannot open a session on " + PortName + ": " + DriverError());
    struct TEnd {
        int32_t Session;
        ~TEnd() { TMEndSession(Session); }
    } end{session};
    ReportStrongPullup(session);
    if (!line.NoConvert && !bus.ConvertBus(session))
        return Fail("the bus-wide conversion failed: " + bus.LastFault().Detail);
    std::vector<TRomArray> roms;
    const bool walked = bus.AlarmSearch(session, roms);
    if (roms.empty() && walked) std::fprintf(stderr, "tmexctl: no device in alarm on %s\n", PortName.c_str());
    // Read from the conversion just done (or the last one): the value that set the flag.
    TReadOptions options;
    options.BusWideConversion = true;
    bool allRead = true;
    for (const TRomArray& rom : roms) {
        const TSensor sensor{rom, SensorFamily(static_cast<uint8_t>(rom[0] & 0xFF))};
        if (sensor.Family) {
            allRead = ReadSensor(session, sensor, options) && allRead;
        } else {
            const std::string romText = RomToText(rom);
            std::printf("%s  %s  %s\n", romText.c_str(), KernelText(romText).c_str(),
                        Cp1252ToUtf8(GetFamilyDescription(static_cast<uint8_t>(rom[0] & 0xFF))).c_str());
        }
    }
    std::fflush(stdout);
    if (!walked) return Fail("the alarm search of " + PortName + " broke off: " + bus.LastFault().Detail);
    return allRead ? ExitOk : ExitFailure;
}

// The port's lack of a strong pull-up, told once before its readings: a parasite-powered
// sensor then reads the power-on 85 degC or nothing. Arming it for the next byte and letting go
// again puts nothing on the line.
void ReportStrongPullup(int32_t session)
{
    if (TMOneWireLevel(session, 1, 1, 2) == TMEXT_ERR_NOT_SUPPORTED)
        std::fprintf(stderr, "tmexctl: %s\n", DriverError().c_str());
    TMOneWireLevel(session, 1, 0, 0);
}

std::string PortText(int16_t portNum)
{
    char text[4096];
    return TMExtPortText(portNum, text, sizeof text) == 1 ? std::string(text) : std::string();
}

// What there is to choose from: adapters found (they need no configuration) and the ports of
// the configuration, each with the text --port, a configuration line or an arbiter's Port
// setting takes.
int Ports()
{
    const int32_t needed = TMExtFindAdapters(nullptr, 0);
    std::string found(static_cast<size_t>(needed > 0 ? needed : 1), '\0');
    TMExtFindAdapters(found.data(), static_cast<int32_t>(found.size()));
    found.resize(std::strlen(found.c_str()));

    std::vector<std::pair<std::string, std::string>> adapters;
    std::vector<std::string> notes;
    for (const std::string_view line : Lines(found)) {
        const size_t tab = line.find('\t');
        if (tab == 0) notes.emplace_back(line.substr(1));
        else if (tab != std::string::npos) adapters.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    if (adapters.empty()) {
        std::printf("No adapters found on this machine (no serial device in /dev/serial/by-id, no bus master of the kernel's 1-Wire core).\n");
    } else {
        std::printf("Adapters found on this machine:\n");
        for (const auto& [port, what] : adapters) std::printf("  %-40s  %s\n", port.c_str(), what.c_str());
    }
    for (const auto& note : notes) std::printf("  (%s)\n", note.c_str());

    int16_t defaultNum = 0, defaultType = 0;
    const int16_t hasDefault = TMReadDefaultPort(&defaultNum, &defaultType);
    if (hasDefault < 0) {
        std::printf("Configured ports: the port configuration has errors: %s\n", DriverError().c_str());
        return ExitOk;
    }
    std::vector<std::pair<int, std::string>> configured;
    for (int16_t n = 1; n <= 15; ++n)
        if (std::string text = PortText(n); !text.empty()) configured.emplace_back(n, text);
    if (configured.empty()) {
        std::printf("No configured ports (%s).\n", PortConfigurationPlaces.c_str());
        return ExitOk;
    }
    std::printf("Configured ports:\n");
    for (const auto& [n, text] : configured)
        std::printf("  %-3d %s%s\n", n, text.c_str(), hasDefault == 1 && n == defaultNum ? "  (default)" : "");
    return ExitOk;
}

int Run(int argc, char** argv)
{
    TCommandLine line;
    try {
        line = Parse(argc, argv);
    } catch (const TUsageError& error) {
        std::fprintf(stderr, "tmexctl: %s\n\n%s", error.Message.c_str(), Usage.c_str());
        return ExitUsage;
    }
    if (line.Help) {
        std::fputs(Usage.c_str(), stdout);
        return ExitOk;
    }
    if (line.Version) {
        std::fputs(zul::programVersionText("tmexctl").c_str(), stdout);
        return ExitOk;
    }

    // The same file the program is linked with, so the binding and the extension calls below
    // work on one driver.
    const std::string driver = ProgramFolder() + "/" ZUL_PLUGIN_RELPATH "/" + iBTMEXPW::DriverFileName;
    if (!iBTMEXPW::Load(driver)) return Fail(iBTMEXPW::LastError());

    if (line.Command == "ports") return Ports();
    if (const int selected = SelectPort(line.Port); selected != ExitOk) return selected;
    if (line.Command == "alarms") return Alarms(line);
    return line.Command == "list" ? List() : Read(line);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const int result = Run(argc, argv);
        iBTMEXPW::Unload();
        return result;
    } catch (const std::exception& error) {
        return Fail(error.what());
    } catch (...) {
        return Fail("unexpected error");
    }
}
