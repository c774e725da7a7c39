// Where and how the host serves its web page. Kept in the host's store as settings of the host
// itself (instance 0, path "Host/Web"), like the MQTT settings, so that the command line and the
// server read one record. Off unless switched on; loopback only unless another address is named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zulhost {

class HostStore;

struct WebSettings {
    static constexpr const char* kPath = "Host/Web";
    static constexpr const char* kLoopback = "127.0.0.1";
    static constexpr int kDefaultPort = 8080;

    bool enabled = false;
    std::string address = kLoopback; // what the server binds to; "0.0.0.0" or "::" for every interface
    int port = kDefaultPort;         // 0: any free port (the tests)
    std::string tlsCert;             // with tlsKey: HTTPS
    std::string tlsKey;

    bool tls() const { return !tlsCert.empty(); }
    std::string listenText() const; // "127.0.0.1:8080", "[::1]:8080"
    // What keeps these settings from being used, as a sentence; nothing when they are fine.
    std::optional<std::string> problem() const;

    static WebSettings load(HostStore& store);
    bool save(HostStore& store) const;
};

} // namespace zulhost
