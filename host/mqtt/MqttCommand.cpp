#include "MqttCommand.h"

#include <iostream>
#include <optional>

#include "CommandWords.h"
#include "HostStore.h"
#include "HostUtil.h"
#include "MqttDiscovery.h"
#include "MqttSettings.h"

namespace zulhost {

namespace {

// HOST, HOST:PORT, [IPv6], [IPv6]:PORT
void parseBroker(const std::string& text, MqttSettings& s)
{
    std::string host = text;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) throw CommandUsage("\"" + text + "\" lacks its closing ]");
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') throw CommandUsage("\"" + text + "\" is no HOST[:PORT]");
            port = text.substr(close + 2);
        }
    } else if (auto colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) throw CommandUsage("no broker host in \"" + text + "\"");
    s.host = host;
    if (!port.empty() || text.back() == ':') s.port = static_cast<int>(commandNumber(port, 1, 65535, "port (1 to 65535)"));
}

void show(const MqttSettings& s, std::ostream& out)
{
    out << "MQTT publishing is " << (s.enabled ? "on" : "off") << "\n";
    if (s.host.empty()) {
        out << "no broker set; switch it on with \"zulkernel " << kMqttSynopsis << "\"\n";
        return;
    }
    const MqttTopics topics{s.effectivePrefix(), s.discoveryPrefix};
    auto line = [&](const char* what, const std::string& value) {
        out << "  " << what << std::string(12 - std::char_traits<char>::length(what), ' ') << value << "\n";
    };
    line("broker", s.brokerText());
    line("client id", s.effectiveClientId() + (s.clientId.empty() ? " (default)" : ""));
    line("user", s.user.empty() ? "(none)" : s.user);
    line("password", !s.passwordFile.empty() ? "from the file " + s.passwordFile
                     : !s.password.empty()   ? "stored in the database"
                                             : "(none)");
    line("TLS", !s.tls ? "off" : s.caFile.empty() ? "on, with the system's certificate authorities" : "on, CA file " + s.caFile);
    line("state", topics.state("IDENTIFIER") + (s.retain ? ", retained" : ", not retained") + ", QoS " +
                      std::to_string(s.qos));
    line("available", topics.availability());
    line("discovery", s.discovery ? s.discoveryPrefix + "/sensor/" + topics.nodeId() + "/..." : "off");
    if (auto problem = s.problem()) out << "problem: " << *problem << "\n";
}

} // namespace

void runMqttCommand(std::vector<std::string> arguments, const MqttCommandContext& c)
{
    CommandWords a(std::move(arguments));
    MqttSettings s;
    auto clientId = a.option("--client-id");
    auto user = a.option("--user");
    auto passwordFile = a.option("--password-file");
    const bool passwordStdin = a.flag("--password-stdin");
    const bool tls = a.flag("--tls");
    auto caFile = a.option("--ca-file");
    auto prefix = a.option("--prefix");
    auto qos = a.option("--qos");
    const bool noRetain = a.flag("--no-retain");
    auto discoveryPrefix = a.option("--discovery-prefix");
    const bool noDiscovery = a.flag("--no-discovery");
    const bool anyOption = clientId || user || passwordFile || passwordStdin || tls || caFile || prefix || qos ||
                           noRetain || discoveryPrefix || noDiscovery;
    const auto rest = a.rest(0, 1, kMqttSynopsis);
    const std::optional<std::string> word = rest.empty() ? std::nullopt : std::optional(rest.front());

    if (!word) {
        if (anyOption) throw CommandUsage("the options go with a broker: zulkernel mqtt HOST[:PORT] [options]");
        show(MqttSettings::load(c.store()), c.out);
        return;
    }
    if (*word == "off") {
        if (anyOption) throw CommandUsage("\"mqtt off\" takes no options");
        c.holdDataFolder();
        MqttSettings stored = MqttSettings::load(c.store());
        stored.enabled = false;
        if (!stored.save(c.store())) throw CommandFailure("the settings could not be stored");
        c.out << "MQTT publishing is off\n";
        return;
    }

    // A broker: the whole configuration is the command's; what it does not give is the default.
    s.enabled = true;
    parseBroker(*word, s);
    if (clientId) s.clientId = *clientId;
    if (user) s.user = *user;
    if (passwordFile && passwordStdin) throw CommandUsage("give --password-file or --password-stdin, not both");
    if (passwordFile) s.passwordFile = *passwordFile;
    if (passwordStdin) {
        if (!std::getline(c.in, s.password) || s.password.empty()) throw CommandUsage("--password-stdin read no password");
        if (s.password.back() == '\r') s.password.pop_back();
    }
    s.tls = tls || caFile.has_value();
    if (caFile) s.caFile = *caFile;
    if (prefix) s.topicPrefix = *prefix;
    if (qos) s.qos = static_cast<int>(commandNumber(*qos, 0, 2, "QoS (0, 1 or 2)"));
    s.retain = !noRetain;
    if (discoveryPrefix) s.discoveryPrefix = *discoveryPrefix;
    s.discovery = !noDiscovery;
    if (auto problem = s.problem()) throw CommandUsage(*problem);
    std::string error;
    if (!s.loginPassword(error)) throw CommandFailure(error);
    if (auto warning = readableByOthers(s.passwordFile, "the password file")) c.out << "warning: " << *warning << "\n";

    c.holdDataFolder();
    if (!s.save(c.store())) throw CommandFailure("the settings could not be stored");
    show(s, c.out);
}

} // namespace zulhost
