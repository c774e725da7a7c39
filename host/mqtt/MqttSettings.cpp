#include "MqttSettings.h"

#include <fstream>
#include <unistd.h>

#include "HostStore.h"
#include "MqttTopic.h"

namespace zulhost {

std::string machineName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "zulkernel";
    return name;
}

std::string MqttSettings::effectiveClientId() const
{
    return clientId.empty() ? "zulkernel-" + machineName() : clientId;
}

std::string MqttSettings::effectivePrefix() const { return topicPrefix.empty() ? machineName() : topicPrefix; }

std::optional<std::string> MqttSettings::problem() const
{
    if (host.empty()) return "no broker is named (a host name or an address)";
    if (port < 0 || port > 65535) return "the port " + std::to_string(port) + " is not 1 to 65535";
    if (qos < 0 || qos > 2) return "the QoS " + std::to_string(qos) + " is not 0, 1 or 2";
    const std::string prefix = effectivePrefix();
    if (auto why = mqttTopicProblem(prefix)) return "the topic prefix \"" + prefix + "\" " + *why;
    if (prefix.front() == '/' || prefix.back() == '/')
        return "the topic prefix \"" + prefix + "\" has a leading or trailing /";
    if (discovery)
        if (auto why = mqttTopicProblem(discoveryPrefix)) return "the discovery prefix \"" + discoveryPrefix + "\" " + *why;
    if (!caFile.empty() && ::access(caFile.c_str(), R_OK) != 0) return "the CA file " + caFile + " cannot be read";
    if (!caFile.empty() && !tls) return "a CA file is named, but TLS is off";
    if (!passwordFile.empty() && user.empty()) return "a password file is named, but no user name";
    return std::nullopt;
}

std::optional<std::string> MqttSettings::loginPassword(std::string& error) const
{
    error.clear();
    if (passwordFile.empty()) return password;
    std::ifstream in(passwordFile);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = "cannot read the password file " + passwordFile;
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

MqttSettings MqttSettings::load(HostStore& store)
{
    MqttSettings s;
    auto text = [&](const char* key, std::string& into) {
        if (auto v = store.readSetting(kHostSettings, kPath, key); v && v->kind == SettingKind::String) into = v->text;
    };
    auto number = [&](const char* key, int& into) {
        if (auto v = store.readSetting(kHostSettings, kPath, key); v && v->kind == SettingKind::Integer)
            into = static_cast<int>(v->integer);
    };
    auto flag = [&](const char* key, bool& into) {
        if (auto v = store.readSetting(kHostSettings, kPath, key); v && v->kind == SettingKind::Boolean)
            into = v->integer != 0;
    };
    flag("Enabled", s.enabled);
    text("Host", s.host);
    number("Port", s.port);
    text("ClientId", s.clientId);
    text("User", s.user);
    text("PasswordFile", s.passwordFile);
    text("Password", s.password);
    flag("TLS", s.tls);
    text("CAFile", s.caFile);
    text("TopicPrefix", s.topicPrefix);
    number("QoS", s.qos);
    flag("Retain", s.retain);
    flag("Discovery", s.discovery);
    text("DiscoveryPrefix", s.discoveryPrefix);
    return s;
}

bool MqttSettings::save(HostStore& store) const
{
    auto put = [&](const char* key, const SettingValue& v) { return store.writeSetting(kHostSettings, kPath, key, v); };
    bool ok = put("Enabled", SettingValue::ofBoolean(enabled)) && put("Host", SettingValue::ofString(host)) &&
              put("Port", SettingValue::ofInteger(port)) && put("ClientId", SettingValue::ofString(clientId)) &&
              put("User", SettingValue::ofString(user)) &&
              put("PasswordFile", SettingValue::ofString(passwordFile)) && put("TLS", SettingValue::ofBoolean(tls)) &&
              put("CAFile", SettingValue::ofString(caFile)) &&
              put("TopicPrefix", SettingValue::ofString(topicPrefix)) && put("QoS", SettingValue::ofInteger(qos)) &&
              put("Retain", SettingValue::ofBoolean(retain)) && put("Discovery", SettingValue::ofBoolean(discovery)) &&
              put("DiscoveryPrefix", SettingValue::ofString(discoveryPrefix));
    if (!ok) return false;
    // No stored password is kept empty: the key goes.
    if (password.empty()) {
        store.deleteSetting(kHostSettings, kPath, "Password");
        return true;
    }
    return put("Password", SettingValue::ofString(password));
}

} // namespace zulhost
