// Publishes the host's variables to an MQTT broker through libmosquitto: every change to the
// variable's retained state topic, the discovery configs of the temperature sensors, and the
// host's availability ("online" while connected; "offline" on a clean stop, and as the broker's
// last will when the host dies or loses the connection).
//
// The connection runs on a thread of its own, so a broker that is slow, down or unreachable never
// holds up a reading or the window. While it is away nothing is queued: after every (re)connect
// the publisher sends the current state of everything. Reconnects back off from 1 s to 60 s.
// A refusal or a lost connection is logged once until the next success; the password never is.
//
// Threads: start, stop, apply [UI thread]; status [any thread]; the variable changes arrive on
// the writer's thread (the sensor readers).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <QObject>

#include "MqttDiscovery.h"
#include "MqttSettings.h"

struct mosquitto;

namespace zulhost {

class HostKernel;

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    enum class State { Off, Connecting, Connected, Failed };

    explicit MqttPublisher(HostKernel& kernel, QObject* parent = nullptr);
    ~MqttPublisher() override; // stops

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
    void run(MqttSettings settings); // the connection's thread
    void connected();                // after a CONNACK that accepted us [connection thread]
    void publishEverything();        // under publishMutex_
    void publishVariable(const std::string& identifier);
    void refresh(); // discovery and state topics against the store
    void refreshLocked();
    void publish(const std::string& topic, const std::string& payload, bool retain);
    void setStatus(State state, const std::string& text, bool logIt, bool error);
    bool waitOrStop(int seconds);

    HostKernel& kernel_;

    mutable std::mutex statusMutex_;
    State state_ = State::Off;
    std::string status_ = "off";
    std::string lastLogged_; // a failure is logged once until it changes or a connect succeeds
    MqttSettings settings_;

    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    std::atomic<int> connack_{-1}; // set by libmosquitto's callback, taken by run()

    // What is published is decided under this lock, so that a change and a full republish after a
    // reconnect never overtake each other on the way to the broker.
    std::mutex publishMutex_;
    mosquitto* client_ = nullptr; // while connected, under publishMutex_
    MqttTopics topics_;
    int qos_ = 1;
    bool retain_ = true;
    bool discovery_ = true;
    std::map<std::string, std::string> discoveryShown_; // topic -> payload, as the broker has it
    std::set<std::string> stateTopics_;                 // state topics published
    std::map<std::string, std::string> moduleNames_;    // GUID text -> module name
};

} // namespace zulhost
