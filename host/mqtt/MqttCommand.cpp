#include "MqttCommand.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>

#include "HostStore.h"
#include "MqttDiscovery.h"
#include "MqttSettings.h"

namespace zulhost {

namespace {

MqttCommandError usage(const std::string& text) { return MqttCommandError(text, true); }
MqttCommandError failure(const std::string& text) { return MqttCommandError(text, false); }

class Arguments {
public:
    explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

    std::optional<std::string> value(const std::string& name)
    {
        for (size_t i = 0; i < words_.size(); ++i) {
            if (words_[i] == name) {
                if (i + 1 >= words_.size()) throw usage(name + " needs a value");
                std::string v = words_[i + 1];
                words_.erase(words_.begin() + long(i), words_.begin() + long(i) + 2);
                return v;
            }
            if (words_[i].rfind(name + "=", 0) == 0) {
                std::string v = words_[i].substr(name.size() + 1);
                words_.erase(words_.begin() + long(i));
                return v;
            }
        }
        return std::nullopt;
    }
    bool flag(const std::string& name)
    {
        auto it = std::find(words_.begin(), words_.end(), name);
        if (it == words_.end()) return false;
        words_.erase(it);
        return true;
    }
    // What is left: at most one word, no option.
    std::optional<std::string> word()
    {
        for (auto& w : words_)
            if (w.rfind("--", 0) == 0) throw usage("unknown option " + w + "; usage: zulkernel " + kMqttSynopsis);
        if (words_.size() > 1) throw usage("usage: zulkernel " + std::string(kMqttSynopsis));
        if (words_.empty()) return std::nullopt;
        return words_.front();
    }

private:
    std::vector<std::string> words_;
};

int parseNumber(const std::string& text, int low, int high, const std::string& what)
{
    int v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < low || v > high)
        throw usage("\"" + text + "\" is no " + what);
    return v;
}

// HOST, HOST:PORT, [IPv6], [IPv6]:PORT
void parseBroker(const std::string& text, MqttSettings& s)
{
    std::string host = text;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) throw usage("\"" + text + "\" lacks its closing ]");
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') throw usage("\"" + text + "\" is no HOST[:PORT]");
            port = text.substr(close + 2);
        }
    } else if (auto colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) throw usage("no broker host in \"" + text + "\"");
    s.host = host;
    if (!port.empty() || text.back() == ':') s.port = parseNumber(port, 1, 65535, "port (1 to 65535)");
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
    Arguments a(std::move(arguments));
    MqttSettings s;
    auto clientId = a.value("--client-id");
    auto user = a.value("--user");
    auto passwordFile = a.value("--password-file");
    const bool passwordStdin = a.flag("--password-stdin");
    const bool tls = a.flag("--tls");
    auto caFile = a.value("--ca-file");
    auto prefix = a.value("--prefix");
    auto qos = a.value("--qos");
    const bool noRetain = a.flag("--no-retain");
    auto discoveryPrefix = a.value("--discovery-prefix");
    const bool noDiscovery = a.flag("--no-discovery");
    const bool anyOption = clientId || user || passwordFile || passwordStdin || tls || caFile || prefix || qos ||
                           noRetain || discoveryPrefix || noDiscovery;
    const auto word = a.word();

    if (!word) {
        if (anyOption) throw usage("the options go with a broker: zulkernel mqtt HOST[:PORT] [options]");
        show(MqttSettings::load(c.store()), c.out);
        return;
    }
    if (*word == "off") {
        if (anyOption) throw usage("\"mqtt off\" takes no options");
        c.holdDataFolder();
        MqttSettings stored = MqttSettings::load(c.store());
        stored.enabled = false;
        if (!stored.save(c.store())) throw failure("the settings could not be stored");
        c.out << "MQTT publishing is off\n";
        return;
    }

    // A broker: the whole configuration is the command's; what it does not give is the default.
    s.enabled = true;
    parseBroker(*word, s);
    if (clientId) s.clientId = *clientId;
    if (user) s.user = *user;
    if (passwordFile && passwordStdin) throw usage("give --password-file or --password-stdin, not both");
    if (passwordFile) s.passwordFile = *passwordFile;
    if (passwordStdin) {
        if (!std::getline(c.in, s.password) || s.password.empty()) throw usage("--password-stdin read no password");
        if (s.password.back() == '\r') s.password.pop_back();
    }
    s.tls = tls || caFile.has_value();
    if (caFile) s.caFile = *caFile;
    if (prefix) s.topicPrefix = *prefix;
    if (qos) s.qos = parseNumber(*qos, 0, 2, "QoS (0, 1 or 2)");
    s.retain = !noRetain;
    if (discoveryPrefix) s.discoveryPrefix = *discoveryPrefix;
    s.discovery = !noDiscovery;
    if (auto problem = s.problem()) throw usage(*problem);
    std::string error;
    if (!s.loginPassword(error)) throw failure(error);

    c.holdDataFolder();
    if (!s.save(c.store())) throw failure("the settings could not be stored");
    show(s, c.out);
}

} // namespace zulhost
