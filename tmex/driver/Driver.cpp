#include "driver/Driver.h"

#include "core/LastError.h"
#include "ibfs32.h"
#include "tmex_ext.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace tmex {

namespace fs = std::filesystem;

// One port: its adapter, loaded at first use and kept across sessions (a simulated bus keeps
// its temperatures, scratchpads and faults), and the session that holds it.
struct Driver::Port {
    explicit Port(PortAddress s) : address(std::move(s)) {}

    const PortAddress address;
    std::mutex mutex;
    std::unique_ptr<BusMaster> master;
    std::unique_ptr<OneWireLine> line;
    int32_t session = 0; // 0: free
    int32_t started = 0;
    int32_t ended = 0;
    int32_t opened = 0;         // 1 the last start opened the port, -1 it failed
    std::string lastError;      // since the last successful start
    std::set<Rom> seen;         // devices met by searches
};

static int32_t copyOut(const std::string& text, char* buffer, int32_t size);

namespace {

std::string portName(int portNum, const PortAddress& address)
{
    return "port " + std::to_string(portNum) + " (" + address.text() + ")";
}

bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int16_t fail(int16_t code, std::string text)
{
    setLastError(std::move(text));
    return code;
}

} // namespace

Driver::Driver(std::shared_ptr<const Clock> clock, AdapterTable adapters)
    : clock_(std::move(clock)), adapters_(adapters)
{
}

Driver::~Driver() = default;

// --- configuration ------------------------------------------------------------------------

void Driver::refreshConfiguration()
{
    PortConfigLocation location = portConfigLocation();
    FileStamp stamp;
    stamp.file = location.file.string();
    struct stat st{};
    if (!stamp.file.empty() && ::stat(stamp.file.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.size = static_cast<uint64_t>(st.st_size);
        stamp.inode = static_cast<uint64_t>(st.st_ino);
        stamp.device = static_cast<uint64_t>(st.st_dev);
    }
    if (configLoaded_ && stamp == stamp_)
        return;
    loadConfiguration();
}

bool Driver::loadConfiguration()
{
    PortConfigLocation location = portConfigLocation();
    configLoaded_ = true;
    config_ = PortConfig{};
    configError_.clear();
    configFile_ = location.file.string();

    // Stamp before reading: a change made while we read shows up at the next check.
    stamp_ = FileStamp{};
    stamp_.file = configFile_;
    struct stat st{};
    if (configFile_.empty() || ::stat(configFile_.c_str(), &st) != 0) {
        if (location.explicitFile)
            configError_ = configFile_ + " (named by TMEX_PORTS): " + std::strerror(errno);
        return configError_.empty();
    }
    stamp_.exists = true;
    stamp_.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp_.size = static_cast<uint64_t>(st.st_size);
    stamp_.inode = static_cast<uint64_t>(st.st_ino);
    stamp_.device = static_cast<uint64_t>(st.st_dev);

    auto parsed = loadPortConfig(location.file, adapters_, configError_);
    if (!parsed)
        return false;
    config_ = std::move(*parsed);
    return true;
}

std::optional<PortAddress> Driver::addressFor(int portNum, std::string& error) const
{
    if (auto it = config_.ports.find(portNum); it != config_.ports.end())
        return it->second;
    if (auto it = addedPorts_.find(portNum); it != addedPorts_.end())
        return it->second;
    if (!configError_.empty() && portNum >= MinConfiguredPort && portNum <= MaxConfiguredPort)
        error = "port " + std::to_string(portNum) + " is not usable: " + configError_;
    else if (configFile_.empty())
        error = "port " + std::to_string(portNum) + " is not configured (no port configuration)";
    else
        error = "port " + std::to_string(portNum) + " is not configured in " + configFile_;
    return std::nullopt;
}

std::shared_ptr<Driver::Port> Driver::portFor(const PortAddress& address)
{
    auto& port = ports_[address.text()];
    if (!port)
        port = std::make_shared<Port>(address);
    return port;
}

std::optional<std::shared_ptr<Driver::Port>> Driver::usedPort(int portNum, std::string& error)
{
    std::lock_guard lock(mutex_);
    refreshConfiguration();
    auto address = addressFor(portNum, error);
    if (!address)
        return std::nullopt;
    auto it = ports_.find(address->text());
    return it != ports_.end() ? it->second : nullptr;
}

bool Driver::ensureLoaded(Port& port, std::string& error)
{
    if (port.master)
        return true;
    port.master = port.address.kind->make(port.address.path.string(), AdapterContext{clock_, port.address.options}, error);
    if (!port.master) {
        if (error.empty())
            error = port.address.text() + ": no adapter";
        return false;
    }
    port.line = std::make_unique<OneWireLine>(*port.master);
    port.started = 0;
    port.ended = 0;
    port.opened = 0;
    port.lastError.clear();
    port.seen.clear();
    return true;
}

// --- ports and sessions -------------------------------------------------------------------

int16_t Driver::readDefaultPort(int16_t* portNum, int16_t* portType)
{
    if (!portNum || !portType)
        return fail(TMEXT_ERR_ARGUMENT, "TMReadDefaultPort: null pointer");
    std::lock_guard lock(mutex_);
    refreshConfiguration();
    if (defaultOverride_) {
        *portNum = defaultOverride_->first;
        *portType = defaultOverride_->second;
        return 1;
    }
    if (!configError_.empty())
        return fail(TMEXT_ERR_CONFIGURATION, configError_);
    if (config_.defaultPort == 0) {
        if (configFile_.empty())
            setLastError("no default port: no port configuration (neither TMEX_PORTS nor HOME set)");
        else if (!stamp_.exists)
            setLastError("no default port: no port configuration file " + configFile_);
        else
            setLastError("no default port: " + configFile_ + " has no 'default = N' line");
        return 0;
    }
    *portNum = static_cast<int16_t>(config_.defaultPort);
    *portType = config_.ports.at(config_.defaultPort).kind->portType;
    return 1;
}

int32_t Driver::startSession(int16_t portNum, int16_t portType)
{
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(mutex_);
        refreshConfiguration();
        std::string error;
        auto address = addressFor(portNum, error);
        if (!address)
            return fail(0, error);
        const AdapterKind& kind = *address->kind;
        if (portType != 0 && portType != kind.portType)
            return fail(0, portName(portNum, *address) + " is a " + std::string(kind.name)
                               + " port of type " + std::to_string(kind.portType) + ", not type "
                               + std::to_string(portType));
        port = portFor(*address);
    }

    std::lock_guard portLock(port->mutex);
    if (port->session != 0)
        return portFailure(*port, 0, portName(portNum, port->address) + " is in use by session "
                                         + std::to_string(port->session));
    std::string error;
    if (!ensureLoaded(*port, error)) {
        port->opened = -1;
        return portFailure(*port, 0, error);
    }
    if (!port->master->open()) {
        port->opened = -1;
        return portFailure(*port, 0, port->master->name() + ": " + port->master->error());
    }

    int32_t handle = nextHandle_++;
    port->session = handle;
    ++port->started;
    port->opened = 1;
    port->lastError.clear();
    std::lock_guard lock(mutex_);
    sessions_[handle] = port;
    return handle;
}

template <class Op>
int16_t Driver::withSession(int32_t session, Op op)
{
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(session); it != sessions_.end())
            port = it->second;
    }
    if (!port)
        return fail(TMEXT_ERR_SESSION, "session " + std::to_string(session) + " is not valid");
    std::lock_guard portLock(port->mutex);
    if (port->session != session)
        return fail(TMEXT_ERR_SESSION, "session " + std::to_string(session) + " has ended");
    return op(*port);
}

int16_t Driver::portFailure(Port& port, int16_t code, std::string text)
{
    port.lastError = text;
    return fail(code, std::move(text));
}

int16_t Driver::failureCode(Port& port) const
{
    const OneWireLine& line = *port.line;
    portFailure(port, 0, line.error());
    switch (line.failure()) {
    case LineFailure::Short:
        return TMEXT_ERR_SHORT;
    case LineFailure::NotSupported:
        return TMEXT_ERR_NOT_SUPPORTED;
    default:
        return TMEXT_ERR_BUS;
    }
}

int16_t Driver::resetOutcome(Port& port, ResetResult result, int16_t onPresence, bool noPresenceNoted) const
{
    switch (result) {
    case ResetResult::Presence:
        return onPresence;
    case ResetResult::NoPresence:
        return noPresenceNoted ? portFailure(port, 0, port.master->name() + ": no presence pulse") : 0;
    case ResetResult::Short:
    case ResetResult::Error:
        break;
    }
    return failureCode(port);
}

int16_t Driver::setup(int32_t session)
{
    return withSession(session, [&](Port& port) -> int16_t {
        switch (port.line->reset()) {
        case ResetResult::Presence:
        case ResetResult::NoPresence:
            return TMEXT_SETUP_OK;
        case ResetResult::Short:
            return portFailure(port, TMEXT_SETUP_SHORTED, port.line->error());
        case ResetResult::Error:
            break;
        }
        return portFailure(port, TMEXT_SETUP_NO_ADAPTER, port.line->error());
    });
}

int16_t Driver::endSession(int32_t session)
{
    int16_t result = withSession(session, [&](Port& port) -> int16_t {
        // The line goes back to normal: a strong pull-up must not outlive its session.
        port.line->setLevel(LineLevel::Normal, Prime::Now);
        port.master->close();
        port.session = 0;
        ++port.ended;
        std::lock_guard lock(mutex_);
        sessions_.erase(session);
        return 1;
    });
    return result == TMEXT_ERR_SESSION ? 0 : result;
}

int16_t Driver::validSession(int32_t session)
{
    int16_t result = withSession(session, [](Port&) -> int16_t { return 1; });
    return result == 1 ? 1 : 0;
}

// --- search and selection -----------------------------------------------------------------

int16_t Driver::search(int32_t session, void* state, bool fresh, uint8_t command)
{
    if (!state)
        return fail(TMEXT_ERR_ARGUMENT, "null state buffer");
    return withSession(session, [&](Port& port) -> int16_t {
        SearchState s;
        if (!fresh && !loadSearchState(state, s))
            s = SearchState{}; // a buffer that never saw a search starts at the first device
        SearchOutcome outcome = port.line->search(s, command);
        storeSearchState(state, s);
        switch (outcome) {
        case SearchOutcome::Found:
            port.seen.insert(s.rom);
            return 1;
        case SearchOutcome::NoMore:
            return 0;
        case SearchOutcome::Error:
            break;
        }
        return failureCode(port);
    });
}

int16_t Driver::first(int32_t session, void* state)
{
    return search(session, state, true, W1_SEARCH);
}

int16_t Driver::next(int32_t session, void* state)
{
    return search(session, state, false, W1_SEARCH);
}

int16_t Driver::firstAlarm(int32_t session, void* state)
{
    return search(session, state, true, W1_ALARM_SEARCH);
}

int16_t Driver::nextAlarm(int32_t session, void* state)
{
    return search(session, state, false, W1_ALARM_SEARCH);
}

int16_t Driver::familySearchSetup(int32_t session, void* state, int16_t family)
{
    if (!state)
        return fail(TMEXT_ERR_ARGUMENT, "null state buffer");
    return withSession(session, [&](Port&) -> int16_t {
        // AN187 "target family": the next search follows the family code's bits, then the 0
        // branches; its first result is of that family if the bus has one.
        SearchState s;
        s.rom = {static_cast<uint8_t>(family & 0xFF), 0, 0, 0, 0, 0, 0, 0};
        s.lastDiscrepancy = 64;
        storeSearchState(state, s);
        return 1;
    });
}

int16_t Driver::rom(int32_t session, void* state, int16_t* rom)
{
    if (!state || !rom)
        return fail(TMEXT_ERR_ARGUMENT, "null state buffer or ROM");
    return withSession(session, [&](Port&) -> int16_t {
        SearchState s;
        bool loaded = loadSearchState(state, s);
        if (rom[0] == 0) {
            if (!loaded || !s.hasCurrent)
                return fail(TMEXT_ERR_NO_DEVICE, "no current device: no search has found one");
            for (int i = 0; i < 8; ++i)
                rom[i] = s.rom[i];
            return 1;
        }
        // A ROM given: it becomes the current device, for TMAccess, and the search is set on
        // it: the next TMNext is AN187's verify pass, which finds it again if it is on the bus.
        Rom given{};
        for (int i = 0; i < 8; ++i) {
            if (rom[i] < 0 || rom[i] > 255)
                return fail(TMEXT_ERR_ARGUMENT, "ROM byte " + std::to_string(i) + " out of range");
            given[i] = static_cast<uint8_t>(rom[i]);
        }
        if (!loaded)
            s = SearchState{};
        s.rom = given;
        s.lastDiscrepancy = 64;
        s.lastDeviceFlag = 0;
        s.hasCurrent = 1;
        storeSearchState(state, s);
        return 1;
    });
}

int16_t Driver::access(int32_t session, void* state)
{
    if (!state)
        return fail(TMEXT_ERR_ARGUMENT, "null state buffer");
    return withSession(session, [&](Port& port) -> int16_t {
        SearchState s;
        if (!loadSearchState(state, s) || !s.hasCurrent)
            return fail(TMEXT_ERR_NO_DEVICE, "no current device to select");
        return resetOutcome(port, port.line->select(s.rom), 1, true);
    });
}

int16_t Driver::touchReset(int32_t session)
{
    return withSession(session,
                       [&](Port& port) -> int16_t { return resetOutcome(port, port.line->reset(), 1, false); });
}

// --- wire ---------------------------------------------------------------------------------

int16_t Driver::touchByte(int32_t session, int16_t byte)
{
    return withSession(session, [&](Port& port) -> int16_t {
        auto read = port.line->touchByte(static_cast<uint8_t>(byte & 0xFF));
        return read ? static_cast<int16_t>(*read) : failureCode(port);
    });
}

int16_t Driver::block(int32_t session, uint8_t* buffer, int16_t count, bool resetFirst)
{
    if (count < 0 || (count > 0 && !buffer))
        return fail(TMEXT_ERR_ARGUMENT, "block of " + std::to_string(count) + " bytes at "
                                            + (buffer ? "a buffer" : "a null buffer"));
    return withSession(session, [&](Port& port) -> int16_t {
        std::span<uint8_t> data(buffer, static_cast<size_t>(count));
        return resetOutcome(port, port.line->block(data, resetFirst), count, true);
    });
}

int16_t Driver::blockIO(int32_t session, uint8_t* buffer, int16_t count)
{
    return block(session, buffer, count, true);
}

int16_t Driver::blockStream(int32_t session, uint8_t* buffer, int16_t count)
{
    return block(session, buffer, count, false);
}

int16_t Driver::touchBit(int32_t session, int16_t bit)
{
    return withSession(session, [&](Port& port) -> int16_t {
        auto read = port.line->touchBit(bit != 0);
        return read ? static_cast<int16_t>(*read) : failureCode(port);
    });
}

int16_t Driver::oneWireLevel(int32_t session, int16_t operation, int16_t level, int16_t primed)
{
    return withSession(session, [&](Port& port) -> int16_t {
        OneWireLine& line = *port.line;
        if (operation == 0) // read the level
            return static_cast<int16_t>(line.level());
        if (operation != 1)
            return fail(TMEXT_ERR_ARGUMENT, "TMOneWireLevel: operation " + std::to_string(operation)
                                                + " (0 read, 1 set)");
        if (primed < 0 || primed > 2)
            return fail(TMEXT_ERR_ARGUMENT, "TMOneWireLevel: primed " + std::to_string(primed)
                                                + " (0 now, 1 after the next bit, 2 after the next byte)");
        switch (level) {
        case 0:
            if (!line.setLevel(LineLevel::Normal, Prime::Now))
                return failureCode(port);
            return 0;
        case 1:
            if (!line.setLevel(LineLevel::StrongPullup, static_cast<Prime>(primed)))
                return failureCode(port);
            return 1;
        case 2:
        case 3:
            return fail(TMEXT_ERR_NOT_SUPPORTED,
                        std::string("TMOneWireLevel: ") + (level == 2 ? "break" : "program pulse")
                            + " is not supported on " + port.master->name());
        default:
            return fail(TMEXT_ERR_ARGUMENT, "TMOneWireLevel: level " + std::to_string(level));
        }
    });
}

// --- extension calls ----------------------------------------------------------------------

int16_t Driver::addPort(const char* addressText, int16_t* portNum, int16_t* portType)
{
    if (!addressText || !portNum || !portType)
        return fail(0, "TMExtAddPort: null argument");
    std::lock_guard lock(mutex_);
    refreshConfiguration();
    std::string_view text(addressText);
    if (allDigits(text)) {
        std::string error;
        int number = text.size() > 5 ? -1 : std::stoi(std::string(text));
        auto address = addressFor(number, error);
        if (!address)
            return fail(0, error);
        *portNum = static_cast<int16_t>(number);
        *portType = address->kind->portType;
        return 1;
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    std::string error;
    auto address = parsePortAddress(text, cwd, adapters_, error);
    if (!address)
        return fail(0, error);
    // A port the configuration or an earlier call already names keeps its number (and bus).
    int number = 0;
    for (const auto& [n, s] : config_.ports)
        if (s == *address)
            number = n;
    for (const auto& [n, s] : addedPorts_)
        if (!number && s == *address)
            number = n;
    if (!number) {
        if (nextAddedPort_ > INT16_MAX)
            return fail(0, "TMExtAddPort: too many ports");
        number = nextAddedPort_++;
        addedPorts_[number] = *address;
    }
    *portNum = static_cast<int16_t>(number);
    *portType = address->kind->portType;
    return 1;
}

int16_t Driver::setDefaultPort(int16_t portNum, int16_t portType)
{
    std::lock_guard lock(mutex_);
    if (portNum <= 0)
        defaultOverride_.reset(); // back to the configuration's default
    else
        defaultOverride_ = {portNum, portType};
    return 1;
}

int16_t Driver::reloadConfiguration()
{
    std::lock_guard lock(mutex_);
    // Open sessions keep the port they started on until they end; new sessions get a freshly
    // loaded bus.
    ports_.clear();
    if (!loadConfiguration())
        return fail(0, configError_);
    return 1;
}

int16_t Driver::sessionCounts(int16_t portNum, int32_t* started, int32_t* ended)
{
    if (!started || !ended)
        return fail(0, "TMExtSessionCounts: null argument");
    std::string error;
    const auto used = usedPort(portNum, error);
    if (!used)
        return fail(0, error);
    const std::shared_ptr<Port>& port = *used;
    *started = 0;
    *ended = 0;
    if (port) {
        std::lock_guard portLock(port->mutex);
        *started = port->started;
        *ended = port->ended;
    }
    return 1;
}

int16_t Driver::portState(int16_t portNum, TMExtPortStatus* status)
{
    if (!status)
        return fail(0, "TMExtPortState: null argument");
    std::string error;
    const auto used = usedPort(portNum, error);
    if (!used)
        return fail(0, error);
    const std::shared_ptr<Port>& port = *used;
    *status = TMExtPortStatus{};
    if (!port)
        return 1; // not used yet
    std::lock_guard portLock(port->mutex);
    status->inSession = port->session != 0;
    status->opened = port->opened;
    status->started = port->started;
    status->ended = port->ended;
    status->devicesSeen = static_cast<int32_t>(port->seen.size());
    copyOut(port->lastError.empty() && port->master ? port->master->notice() : port->lastError, status->lastError,
            sizeof status->lastError);
    return 1;
}

int16_t Driver::simSet(int16_t portNum, const char* romText, const char* property,
                       const char* value)
{
    if (!property || !value)
        return fail(0, "TMExtSimSet: null property or value");
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(mutex_);
        refreshConfiguration();
        std::string error;
        auto address = addressFor(portNum, error);
        if (!address)
            return fail(0, error);
        port = portFor(*address);
    }
    std::lock_guard portLock(port->mutex);
    std::string error;
    if (!ensureLoaded(*port, error))
        return fail(0, error);
    SimControl* control = port->master->simControl();
    if (!control)
        return fail(0, portName(portNum, port->address) + " is not a simulated bus");
    error = control->set(romText ? romText : "", property, value);
    if (!error.empty())
        return fail(0, port->address.text() + ": " + error);
    return 1;
}

// Copies `text` with its terminator when it fits; the length it needs either way.
static int32_t copyOut(const std::string& text, char* buffer, int32_t size)
{
    if (buffer && size > 0) {
        size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int32_t>(text.size() + 1);
}

int16_t Driver::portText(int16_t portNum, char* text, int16_t size)
{
    std::lock_guard lock(mutex_);
    refreshConfiguration();
    std::string error;
    auto address = addressFor(portNum, error);
    if (!address)
        return fail(0, error);
    if (copyOut(address->text(), text, size) > size)
        return fail(TMEXT_ERR_ARGUMENT, "TMExtPortText: the buffer is too small");
    return 1;
}

int32_t Driver::findAdapters(char* text, int32_t size)
{
    // Looking may take a moment (a netlink round trip) and needs no lock: the table is fixed.
    std::string lines;
    std::vector<std::string> notes;
    for (const AdapterKind& kind : adapters_) {
        if (!kind.find)
            continue;
        for (const FoundAdapter& found : kind.find(notes))
            lines += std::string(kind.name) + ":" + found.address + "\t" + found.description + "\n";
    }
    for (const std::string& note : notes)
        lines += "\t" + note + "\n";
    return copyOut(lines, text, size);
}

} // namespace tmex
