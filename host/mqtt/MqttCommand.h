// The command `zulkernel mqtt`: shows the MQTT settings, switches publishing on with a broker
// and its options, or off. The settings are the store's; a running host reads them at its start.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace zulhost {

class HostStore;

struct MqttCommandContext {
    std::function<HostStore&()> store;
    std::function<void()> holdDataFolder; // before a change: refuses while a host runs
    std::istream& in;                     // --password-stdin reads its line here
    std::ostream& out;
};

inline constexpr const char* kMqttSynopsis =
    "mqtt [HOST[:PORT] [--client-id ID] [--user NAME] [--password-file FILE|--password-stdin] [--tls] "
    "[--ca-file FILE] [--prefix TOPIC] [--qos 0|1|2] [--no-retain] [--discovery-prefix TOPIC] [--no-discovery]] | "
    "mqtt off";

// Throws CommandUsage for a wrong command line, CommandFailure otherwise (CommandWords.h).
void runMqttCommand(std::vector<std::string> arguments, const MqttCommandContext& context);

} // namespace zulhost
