#include "WebSettings.h"

#include <unistd.h>

#include "HostStore.h"
#include "MqttSettings.h"

namespace zulhost {

std::string WebSettings::listenText() const
{
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::optional<std::string> WebSettings::problem() const
{
    if (address.empty()) return "no address to listen on";
    if (port < 0 || port > 65535) return "the port " + std::to_string(port) + " is not 0 to 65535";
    if (tlsCert.empty() != tlsKey.empty()) return "TLS needs both --tls-cert and --tls-key";
    for (const std::string* file : {&tlsCert, &tlsKey})
        if (!file->empty() && ::access(file->c_str(), R_OK) != 0) return "the file " + *file + " cannot be read";
    return std::nullopt;
}

WebSettings WebSettings::load(HostStore& store)
{
    WebSettings s;
    const uint16_t host = MqttSettings::kHostSettings;
    auto text = [&](const char* key, std::string& into) {
        if (auto v = store.readSetting(host, kPath, key); v && v->kind == SettingKind::String) into = v->text;
    };
    if (auto v = store.readSetting(host, kPath, "Enabled"); v && v->kind == SettingKind::Boolean) s.enabled = v->integer != 0;
    if (auto v = store.readSetting(host, kPath, "Port"); v && v->kind == SettingKind::Integer)
        s.port = static_cast<int>(v->integer);
    text("Address", s.address);
    text("TLSCert", s.tlsCert);
    text("TLSKey", s.tlsKey);
    return s;
}

bool WebSettings::save(HostStore& store) const
{
    const uint16_t host = MqttSettings::kHostSettings;
    auto put = [&](const char* key, const SettingValue& v) { return store.writeSetting(host, kPath, key, v); };
    return put("Enabled", SettingValue::ofBoolean(enabled)) && put("Address", SettingValue::ofString(address)) &&
           put("Port", SettingValue::ofInteger(port)) && put("TLSCert", SettingValue::ofString(tlsCert)) &&
           put("TLSKey", SettingValue::ofString(tlsKey));
}

} // namespace zulhost
