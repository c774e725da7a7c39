// The commands `zulkernel web` (shows the web page's settings, switches the server on with its
// address and TLS files, or off) and `zulkernel web-user` (adds, removes and lists its users; a
// password is read from standard input). The settings are the store's; a running host reads them
// at its start.
#pragma once

#include <string>
#include <vector>

#include "MqttCommand.h"

namespace zulhost {

// The store, the data folder's lock and the streams, as the MQTT command has them.
using WebCommandContext = MqttCommandContext;

inline constexpr const char* kWebSynopsis = "web [--listen [ADDR:]PORT [--tls-cert FILE --tls-key FILE]] | web off";
inline constexpr const char* kWebUserSynopsis = "web-user add NAME [--admin] | web-user remove NAME | web-user list";

// Throw CommandUsage for a wrong command line, CommandFailure otherwise (CommandWords.h).
void runWebCommand(std::vector<std::string> arguments, const WebCommandContext& context);
void runWebUserCommand(std::vector<std::string> arguments, const WebCommandContext& context);

} // namespace zulhost
