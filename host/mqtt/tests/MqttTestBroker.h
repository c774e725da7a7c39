// A real mosquitto broker on a free loopback port, started by the test, and a subscriber that
// records what arrives. Waits have deadlines; nothing relies on a fixed sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct mosquitto;

namespace zulhost::test {

class MqttTestBroker {
public:
    // `users`: user name and password pairs; with any, anonymous clients are refused.
    explicit MqttTestBroker(const std::string& folder, std::vector<std::pair<std::string, std::string>> users = {});
    ~MqttTestBroker();

    int port() const { return port_; }
    bool running() const { return pid_ > 0; }
    // Starts it (again, on the same port) and waits until it accepts connections.
    bool start();
    void stop(); // SIGTERM, and waits for it

private:
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct MqttReceived {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttTestSubscriber {
public:
    // Subscribes to `filter` ("#": everything) on the broker at 127.0.0.1:port.
    MqttTestSubscriber(int port, const std::string& filter = "#");
    ~MqttTestSubscriber();
    bool connected() const;

    // The first message (counted from `from`) on `topic` whose payload `accept`s, within the
    // deadline.
    std::optional<MqttReceived> waitFor(const std::string& topic,
                                        const std::function<bool(const std::string&)>& accept = {},
                                        std::chrono::milliseconds deadline = std::chrono::seconds(15), size_t from = 0);
    std::optional<MqttReceived> waitFor(const std::string& topic, const std::string& payload,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(15), size_t from = 0)
    {
        return waitFor(topic, [payload](const std::string& p) { return p == payload; }, deadline, from);
    }
    size_t count() const;
    std::vector<MqttReceived> messages() const;

private:
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<MqttReceived> messages_;
    bool subscribed_ = false;
};

} // namespace zulhost::test
