// Publishes the host's variables to an MQTT broker through libmosquitto: every change to the
// variable's retained state topic (a variable never set has none), the discovery configs of the
// sensors, each sensor's availability from its health ("offline" while its readings
// fail), and the host's availability ("online" while connected; "offline" on a clean stop, and
// as the broker's last will when the host dies or loses the connection).
//
// The connection runs on a thread of its own, so a broker that is slow, down or unreachable never
// holds up a reading or the window. While it is away nothing is queued: after every (re)connect
// the publisher sends the current state of everything. Reconnects back off from 1 s to 60 s.
// A refusal or a lost connection is logged once until the next success; the password never is.
//
// It keeps a model of the sensors and their buses, made from the instances' declarations
// (Declarations.h) at every connect and changed from then on by what the listeners report: a
// value publishes its state topic, a declaration changes one sensor, a health state one sensor's
// availability, an instance's life cycle the names. A change costs the same however many
// sensors there are; nothing is read again per reading.
// Threads: start, stop, apply [UI thread]; status [any thread]. The listeners only queue the
// change (on the writer's thread: the readers, the UI thread); the publisher's own thread takes
// it from there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <QObject>

#include "HostStore.h"
#include "MqttDiscovery.h"
#include "MqttSettings.h"

struct mosquitto;

namespace zulhost {

class HostKernel;

// libmosquitto's result `rc` in words ("the broker did not answer within the keepalive time").
std::string mqttErrorText(int rc);

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    enum class State { Off, Connecting, Connected, Failed };

    explicit MqttPublisher(HostKernel& kernel, QObject* parent = nullptr);
    ~MqttPublisher() override; // stops
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Reads the settings from the store and connects when they are switched on.
    void start();
    // Uses `settings` from now on (they are not stored here): disconnects and connects anew.
    void apply(const MqttSettings& settings);
    // Publishes "offline", disconnects and waits for the connection's thread (at most a few
    // seconds, even when the broker does not answer).
    void stop();

    State state() const;
    std::string statusText() const; // for the window: what it does, or why it cannot
    MqttSettings settings() const;

signals:
    void statusChanged(); // emitted on the connection's thread

private:
    // What the listeners hand to the publisher's thread.
    struct Change {
        enum class Kind { Value, Declaration, Health, Instances, Variables, Everything, Quit };
        Change(Kind k = Kind::Quit, uint16_t i = 0, std::string s = {}) : kind(k), instance(i), state(std::move(s)) {}
        Kind kind;
        uint16_t instance;
        std::string state;    // Health: the declared state
        StoredVariable value; // Value
    };
    using Topics = std::map<std::string, std::string>; // topic -> payload

    void run(MqttSettings settings); // the connection's thread
    void post(Change change);
    void work(); // the publisher's thread: takes the changes in order
    // Under publishMutex_, on the publisher's thread:
    void take(const Change& change);
    void publishEverything(); // after a (re)connect: the model made anew from the store
    void publishValue(StoredVariable value);
    void takeDeclaration(uint16_t instance);
    void takeHealth(uint16_t instance, const std::string& state);
    void takeInstances();
    void takeVariables();
    void showSensor(uint16_t instance); // its availability and discovery, against its model
    void showBus(uint16_t bus);
    void show(Topics& shown, Topics wanted); // publishes the difference
    std::optional<std::string> storedIdentifier(const std::string& identifier) const;
    void publish(const std::string& topic, const std::string& payload, bool retain);
    // A publish's result: a failure is logged once per cause, its repeats counted until one
    // goes through. [publishMutex_ held]
    void tellPublished(int result, const std::string& topic);
    void setStatus(State state, const std::string& text, bool logIt, bool error);
    bool waitOrStop(int seconds);

    HostKernel& kernel_;
    int variableListener_ = 0;
    int settingListener_ = 0;

    mutable std::mutex statusMutex_;
    State state_ = State::Off;
    std::string status_ = "off";
    std::string lastLogged_; // a failure is logged once until it changes or a connect succeeds
    std::string passwordFileChecked_; // the password file whose mode was looked at [worker]
    MqttSettings settings_;

    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    std::atomic<int> connack_{-1}; // set by libmosquitto's callback, taken by run()

    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<Change> queue_;
    std::set<uint16_t> declarationQueued_; // one re-read per instance, however many keys it wrote
    std::thread worker_;

    // What is published is decided under this lock, so that a change and a full republish after a
    // reconnect never overtake each other on the way to the broker.
    std::mutex publishMutex_;
    mosquitto* client_ = nullptr; // while connected, under publishMutex_
    MqttTopics topics_;
    int qos_ = 1;
    bool retain_ = true;
    bool discovery_ = true;
    int publishFailure_ = 0;      // the failing result not yet followed by a publish that went through
    uint64_t publishFailures_ = 0; // publishes that failed since
    // The model, on the publisher's thread.
    std::map<uint16_t, StoredInstance> instances_;  // live ones: names, parents, modules
    std::map<uint16_t, Declaration> declarations_; // of the instances that declare a device
    std::map<uint16_t, MqttSensor> sensors_;
    std::map<uint16_t, int> busSensors_;           // bus -> its sensors
    std::map<std::string, std::string> identifiers_; // folded -> as stored
    std::map<uint16_t, Topics> sensorShown_;       // as the broker has them
    std::map<uint16_t, Topics> busShown_;
    std::set<std::string> stateTopics_;            // state topics published
    std::map<std::string, std::string> moduleNames_; // GUID text -> module name
};

} // namespace zulhost
