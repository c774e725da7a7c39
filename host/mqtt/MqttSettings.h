// Where and how the host publishes to an MQTT broker. Kept in the host's store as settings of the
// host itself (instance 0, which no instance ever is, path "Host/MQTT"), so that the window, the
// command line and the publisher read one record. Off unless switched on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zulhost {

class HostStore;

struct MqttSettings {
    static constexpr const char* kPath = "Host/MQTT";
    static constexpr uint16_t kHostSettings = 0; // the store's settings of the host itself
    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;

    bool enabled = false;
    std::string host;
    int port = 0;             // 0: 1883, or 8883 with TLS
    std::string clientId;     // empty: "zulkernel-" and the machine's name
    std::string user;         // empty: no user name, no password
    std::string passwordFile; // the password is the file's first line; wins over a stored one
    std::string password;     // a password kept in the store; never shown, never logged
    bool tls = false;
    std::string caFile; // empty with TLS: the system's certificate authorities
    std::string topicPrefix; // empty: the machine's name
    int qos = 1;
    bool retain = true; // of the state topics; availability and discovery are always retained
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";

    int effectivePort() const { return port ? port : (tls ? kTlsPort : kPlainPort); }
    std::string effectiveClientId() const;
    std::string effectivePrefix() const;
    std::string brokerText() const { return host + ":" + std::to_string(effectivePort()); }

    // What keeps these settings from being used, as a sentence; nothing when they are fine.
    std::optional<std::string> problem() const;
    // The password to log in with: the file's first line, else the stored one. Sets `error`
    // (naming the file, never the password) and returns nothing when the file cannot be read.
    std::optional<std::string> loginPassword(std::string& error) const;

    static MqttSettings load(HostStore& store);
    bool save(HostStore& store) const;
};

// The machine's name, as topics and client ids use it by default.
std::string machineName();

} // namespace zulhost
