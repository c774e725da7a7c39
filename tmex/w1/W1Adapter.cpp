#include "w1/W1Adapter.h"

#include "core/OneWireLine.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tmex {

namespace {

constexpr std::chrono::milliseconds IoTimeout{2000};
// The kernel's search runs one pass per device; slow masters (ds2490 over USB) need time.
constexpr std::chrono::milliseconds SearchTimeout{10000};

std::string sysfsText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

} // namespace

W1Adapter::W1Adapter(uint32_t masterId, std::string socketPath)
    : masterId_(masterId), socketPath_(std::move(socketPath))
{
}

std::string W1Adapter::name() const
{
    return "w1:" + w1::masterName(masterId_) + (socketPath_.empty() ? "" : "@" + socketPath_);
}

bool W1Adapter::open()
{
    if (!connection_.open(socketPath_)) {
        setError(connection_.error());
        return false;
    }
    auto masters = connection_.listMasters();
    if (!masters) {
        setError(connection_.error());
        connection_.close();
        return false;
    }
    for (uint32_t id : *masters)
        if (id == masterId_)
            return true;
    std::string known;
    for (uint32_t id : *masters)
        known += (known.empty() ? "" : ", ") + w1::masterName(id);
    setError("no bus master " + w1::masterName(masterId_) + " ("
             + (known.empty() ? "the kernel drives none" : "there are: " + known) + ")");
    connection_.close();
    return false;
}

void W1Adapter::close()
{
    connection_.close();
}

std::optional<std::vector<w1::CommandResult>> W1Adapter::run(std::vector<w1::Command> commands,
                                                             std::chrono::milliseconds timeout)
{
    auto answer = connection_.masterCommand(masterId_, commands, timeout);
    if (!answer) {
        setError(connection_.error());
        return std::nullopt;
    }
    if (answer->messageStatus != 0) {
        setError(w1::connectorFailure("status", answer->messageStatus));
        return std::nullopt;
    }
    return std::move(answer->results);
}

std::optional<w1::CommandResult> W1Adapter::run(w1::Command command, std::chrono::milliseconds timeout)
{
    auto results = run(std::vector{std::move(command)}, timeout);
    if (!results)
        return std::nullopt;
    return std::move(results->front());
}

ResetResult W1Adapter::resetResult(const w1::CommandResult& result)
{
    // The core hands on what its master's reset gave: 0 presence, 1 (sent as -1) nobody.
    // A shorted line looks like a presence to it; the search then fails.
    if (result.status == 0)
        return ResetResult::Presence;
    if (result.status == 0xFF)
        return ResetResult::NoPresence;
    setError("reset: " + w1::connectorFailure("status", result.status));
    return ResetResult::Error;
}

bool W1Adapter::touchResult(const w1::CommandResult& result, std::span<uint8_t> data)
{
    if (result.status != 0 || result.data.size() != data.size()) {
        setError("touch: " + (result.status ? w1::connectorFailure("status", result.status)
                                            : std::to_string(result.data.size()) + " bytes back for "
                                                  + std::to_string(data.size())));
        return false;
    }
    std::copy(result.data.begin(), result.data.end(), data.begin());
    return true;
}

ResetResult W1Adapter::reset()
{
    auto result = run(w1::Command{w1::Reset, {}}, IoTimeout);
    return result ? resetResult(*result) : ResetResult::Error;
}

std::optional<uint8_t> W1Adapter::touchByte(uint8_t byte, bool strongPullupAfter)
{
    (void)strongPullupAfter; // never armed: capabilities() offers no strong pull-up
    auto result = run(w1::Command{w1::Touch, {byte}}, IoTimeout);
    if (!result || !touchResult(*result, std::span(&byte, 1)))
        return std::nullopt;
    return byte;
}

ResetResult W1Adapter::touchBlock(std::span<uint8_t> data, bool resetFirst)
{
    std::vector<w1::Command> commands;
    if (resetFirst)
        commands.push_back({w1::Reset, {}});
    if (!data.empty())
        commands.push_back({w1::Touch, std::vector<uint8_t>(data.begin(), data.end())});
    if (commands.empty())
        return ResetResult::Presence;
    auto results = run(std::move(commands), IoTimeout);
    if (!results)
        return ResetResult::Error;
    ResetResult presence = resetFirst ? resetResult(results->front()) : ResetResult::Presence;
    if (presence == ResetResult::Error)
        return presence;
    if (!data.empty() && !touchResult(results->back(), data))
        return ResetResult::Error;
    return presence;
}

std::optional<bool> W1Adapter::touchBit(bool bit, bool strongPullupAfter)
{
    if (!bit) {
        setError("a single written 0 bit is not offered by the kernel's w1 netlink commands");
        return std::nullopt;
    }
    // A read slot: the first of eight; the seven after it only read, as a status poll would.
    auto byte = touchByte(0xFF, strongPullupAfter);
    if (!byte)
        return std::nullopt;
    return (*byte & 1) != 0;
}

bool W1Adapter::setStrongPullup(bool on)
{
    if (!on)
        return true;
    setError("no strong pull-up through the kernel's w1 netlink commands");
    return false;
}

BusMasterCapabilities W1Adapter::capabilities() const
{
    BusMasterCapabilities c;
    c.touchByte = true;
    c.searchPass = true;
    c.block = true;
    c.strongPullup = false;
    return c;
}

SearchPassResult searchPassOver(const std::vector<Rom>& roms, const Rom& preferred)
{
    SearchPassResult result;
    std::vector<const Rom*> walk;
    for (const Rom& rom : roms)
        walk.push_back(&rom);
    for (int n = 0; n < 64; ++n) {
        bool ones = false, zeros = false;
        for (const Rom* rom : walk)
            (romBit(*rom, n) ? ones : zeros) = true;
        bool direction;
        if (ones && zeros) {
            result.discrepancies |= uint64_t(1) << n;
            direction = romBit(preferred, n);
        } else if (ones || zeros) {
            direction = ones;
        } else {
            // Nobody left: what an accelerator reports, a 1 with a discrepancy.
            result.discrepancies |= uint64_t(1) << n;
            direction = true;
        }
        if (direction)
            result.rom[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        std::erase_if(walk, [&](const Rom* rom) { return romBit(*rom, n) != direction; });
    }
    return result;
}

std::optional<SearchPassResult> W1Adapter::searchPass(uint8_t command, const Rom& preferred, bool resetFirst)
{
    auto code = command == W1_ALARM_SEARCH ? w1::AlarmSearch : w1::Search;
    auto result = run(w1::Command{static_cast<uint8_t>(code), {}}, SearchTimeout);
    if (!result)
        return std::nullopt;
    if (result->status != 0) {
        setError("search: " + w1::connectorFailure("status", result->status));
        return std::nullopt;
    }
    // The ids come as the kernel keeps them, eight bytes each in bus order.
    std::vector<Rom> roms;
    for (size_t i = 0; i + 8 <= result->data.size(); i += 8) {
        Rom rom{};
        std::memcpy(rom.data(), result->data.data() + i, 8);
        roms.push_back(rom);
    }
    // The kernel's search resets the bus itself; an empty answer is a bus where nobody answered.
    SearchPassResult pass = searchPassOver(roms, preferred);
    if (resetFirst && roms.empty()) pass.presence = ResetResult::NoPresence;
    return pass;
}

std::unique_ptr<BusMaster> makeW1Adapter(const std::string& address, const AdapterContext& context,
                                         std::string& error)
{
    (void)context;
    std::string master = address, socket;
    if (size_t at = address.find('@'); at != std::string::npos) {
        master = address.substr(0, at);
        socket = address.substr(at + 1);
        if (socket.empty() || socket.front() != '/') {
            error = "w1:" + address + ": the emulator's socket must be an absolute path";
            return nullptr;
        }
    }
    auto id = w1::parseMasterName(master);
    if (!id) {
        error = "w1:" + address + ": '" + master
                + "' is not a bus master's name (w1_bus_master1, as in /sys/bus/w1/devices)";
        return nullptr;
    }
    return std::make_unique<W1Adapter>(*id, socket);
}

std::vector<FoundAdapter> findW1Masters(std::vector<std::string>& notes)
{
    w1::Connection connection;
    if (!connection.open("")) {
        notes.push_back("kernel 1-Wire masters: " + connection.error());
        return {};
    }
    auto masters = connection.listMasters();
    if (!masters) {
        notes.push_back("kernel 1-Wire masters: " + connection.error());
        return {};
    }
    std::vector<FoundAdapter> found;
    for (uint32_t id : *masters) {
        std::string name = w1::masterName(id);
        std::string dir = "/sys/bus/w1/devices/" + name + "/";
        std::string description = "kernel 1-Wire bus master";
        if (std::string driver = sysfsText(dir + "w1_master_name"); !driver.empty())
            description += " " + driver;
        if (std::string count = sysfsText(dir + "w1_master_slave_count"); !count.empty())
            description += ", " + count + " devices seen by the kernel";
        found.push_back({name, description});
    }
    return found;
}

} // namespace tmex
