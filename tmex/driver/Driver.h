// The driver behind the TMEX calls: the port configuration, the ports with their adapters,
// and the sessions. Every call may come from any thread. It knows the port adapters only
// through the adapter table it is given (the kinds of the port texts and their factories) and
// the interfaces of core/: simulator control is a capability an adapter may offer.
//
// Locking: mutex_ guards the configuration and the port and session tables; each port's own
// mutex guards its adapter and bus for the length of one call. A port's mutex may be held
// while mutex_ is taken, never the other way round. No lock is held while waiting for
// anything but the other lock: a session start on a busy port fails at once.
#pragma once

#include "core/Clock.h"
#include "core/OneWireLine.h"
#include "driver/AdapterKind.h"
#include "driver/PortConfig.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct TMExtPortStatus;

namespace tmex {

class Driver {
public:
    // `adapters` must outlive the driver; the adapters it makes get `clock`.
    Driver(std::shared_ptr<const Clock> clock, AdapterTable adapters);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // TMEX calls (meanings: docs/tmex.md).
    int16_t readDefaultPort(int16_t* portNum, int16_t* portType);
    int32_t startSession(int16_t portNum, int16_t portType);
    int16_t setup(int32_t session);
    int16_t endSession(int32_t session);
    int16_t validSession(int32_t session);
    int16_t first(int32_t session, void* state);
    int16_t next(int32_t session, void* state);
    // The walk of Alarm Search: first and next of the devices whose alarm flag is set.
    int16_t firstAlarm(int32_t session, void* state);
    int16_t nextAlarm(int32_t session, void* state);
    int16_t familySearchSetup(int32_t session, void* state, int16_t family);
    int16_t rom(int32_t session, void* state, int16_t* rom);
    int16_t access(int32_t session, void* state);
    int16_t touchReset(int32_t session);
    int16_t touchByte(int32_t session, int16_t byte);
    int16_t touchBit(int32_t session, int16_t bit);
    int16_t oneWireLevel(int32_t session, int16_t operation, int16_t level, int16_t primed);
    int16_t blockIO(int32_t session, uint8_t* buffer, int16_t count);
    int16_t blockStream(int32_t session, uint8_t* buffer, int16_t count);

    // Extension calls.
    int16_t addPort(const char* address, int16_t* portNum, int16_t* portType);
    int16_t setDefaultPort(int16_t portNum, int16_t portType);
    int16_t reloadConfiguration();
    int16_t sessionCounts(int16_t portNum, int32_t* started, int32_t* ended);
    int16_t portState(int16_t portNum, TMExtPortStatus* status);
    int16_t simSet(int16_t portNum, const char* romText, const char* property, const char* value);
    int16_t portText(int16_t portNum, char* text, int16_t size);
    int32_t findAdapters(char* text, int32_t size);

private:
    struct Port;
    struct FileStamp {
        std::string file;
        bool exists = false;
        int64_t mtimeNs = 0;
        uint64_t size = 0;
        uint64_t inode = 0;
        uint64_t device = 0;
        bool operator==(const FileStamp&) const = default;
    };

    // Under mutex_.
    void refreshConfiguration();
    bool loadConfiguration();
    std::optional<PortAddress> addressFor(int portNum, std::string& error) const;
    std::shared_ptr<Port> portFor(const PortAddress& address);
    // The port a number names as it stands now, null when no session has used it yet; nothing
    // (with `error`) for a number the configuration does not know. Takes mutex_ itself.
    std::optional<std::shared_ptr<Port>> usedPort(int portNum, std::string& error);

    // Under the port's mutex.
    bool ensureLoaded(Port& port, std::string& error);

    // Finds the session's port and runs `op` under its lock; an unknown or ended handle
    // gives TMEXT_ERR_SESSION.
    template <class Op>
    int16_t withSession(int32_t session, Op op);
    // The line's failure as a result code, kept as the port's last error.
    int16_t failureCode(Port& port) const;
    // A reset's result as a call's: onPresence after a presence pulse; 0 without one (kept as
    // the port's last error when noPresenceNoted); the line's failure code after a short or an
    // error.
    int16_t resetOutcome(Port& port, ResetResult result, int16_t onPresence, bool noPresenceNoted) const;
    // A failure on the port: kept as its last error and as the thread's.
    static int16_t portFailure(Port& port, int16_t code, std::string text);
    int16_t search(int32_t session, void* state, bool fresh, uint8_t command);
    int16_t block(int32_t session, uint8_t* buffer, int16_t count, bool resetFirst);

    std::shared_ptr<const Clock> clock_;
    AdapterTable adapters_;
    std::atomic<int32_t> nextHandle_{256};

    std::mutex mutex_;
    bool configLoaded_ = false;
    FileStamp stamp_;
    PortConfig config_;
    std::string configError_;
    std::string configFile_;
    std::map<int, PortAddress> addedPorts_;
    int nextAddedPort_ = MaxConfiguredPort + 1;
    std::map<std::string, std::shared_ptr<Port>> ports_; // by PortAddress::text()
    std::map<int32_t, std::shared_ptr<Port>> sessions_;
    std::optional<std::pair<int16_t, int16_t>> defaultOverride_;
};

} // namespace tmex
