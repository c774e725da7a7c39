// What the web page shows of the house: every bus and every sensor with its values, their age
// and the sensor's state. Made from the instances' declarations (Declarations.h) and changed from
// then on by what the kernel tells: a value written changes its one value, a declaration marks
// its instance to be read again, the instances' life cycle everything. The listeners only note
// the change and wake the waiting streams; the store is read again on the server's threads.
//
// Every change bumps a version; a row carries the version of its last change, so a stream sends
// a client only the rows newer than the last it sent. A change of which rows there are (a sensor
// or a bus made, deleted, renamed) bumps the layout too: the page then loads anew.
// [any thread; made and destroyed on the UI thread]
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Declarations.h"

namespace zulhost {

class HostKernel;

struct WebValue {
    std::string identifier;
    std::string unit;
    std::string text;     // with its unit, "21.5 °C"; "never set"
    bool set = false;
    std::optional<double> number; // the value of a number variable that is set
    int64_t changed = 0;  // ms since the epoch, UTC; 0 when never set
    int64_t version = 0;
};

struct WebSensor {
    uint16_t id = 0;
    std::string name;
    Declaration declaration;
    std::vector<WebValue> values;
    int64_t version = 0;

    // "ok", "failing", "never read" or "stale" at `now` (ms since the epoch).
    std::string state(int64_t now) const;
    std::string cause() const; // of a failing sensor, else ""
    // When its newest reading has been missed twice (two periods and a minute); 0: never.
    int64_t staleAt() const;
    int64_t newest() const; // the newest value's time, 0 when none is set
};

struct WebBus {
    uint16_t id = 0;
    std::string name;
    std::optional<DeclaredPort> port;
    std::vector<uint16_t> sensors; // by ID
    int64_t version = 0;
};

class WebModel : public QObject {
    Q_OBJECT
public:
    explicit WebModel(HostKernel& kernel, QObject* parent = nullptr);
    ~WebModel() override;

    struct Snapshot {
        int64_t version = 0, layout = 0;
        std::vector<WebBus> buses;       // by ID; a last one with ID 0 holds the sensors on no bus
        std::map<uint16_t, WebSensor> sensors;
    };
    // The model as it is now, every store read that a change asked for done first.
    Snapshot snapshot();
    std::optional<WebSensor> sensor(uint16_t id);

    // Waits until the version passes `version`, `timeout` passes or stop() is called; returns
    // false once stopped.
    bool waitForChange(int64_t version, std::chrono::milliseconds timeout);
    void stop(); // wakes every waiter for good

    // The live stream's message: the rows newer than `since` as JSON; `version` becomes the
    // version it reflects.
    std::string changesJson(int64_t since, int64_t& version, int64_t now);
    // Values written to the host's variables since the model was made.
    int64_t valuesWritten();

private:
    void markAll();
    void mark(uint16_t instance);
    void refreshLocked(); // under mutex_
    void rebuildLocked();
    void readInstanceLocked(uint16_t id, const std::string& name);
    void indexLocked();

    HostKernel& kernel_;
    int variableListener_ = 0;
    int settingListener_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    int64_t version_ = 1, layout_ = 1;
    int64_t valuesWritten_ = 0;
    bool everything_ = true;     // to be read anew
    std::set<uint16_t> dirty_;   // instances to be read anew
    std::map<uint16_t, WebSensor> sensors_;
    std::map<uint16_t, WebBus> buses_; // arbiters that declare a port
    std::map<uint16_t, std::string> names_;
    std::map<std::string, std::vector<std::pair<uint16_t, size_t>>> byIdentifier_; // folded -> sensor, value index
};

// A day count of the interface (local time) as ms since the epoch, UTC.
int64_t webTimeOf(double dayCount);
// The value of a number variable (integer, float) that is set; nothing for another.
std::optional<double> webNumberOf(const StoredVariable& variable);

} // namespace zulhost
