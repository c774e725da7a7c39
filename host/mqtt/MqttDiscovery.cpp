#include "MqttDiscovery.h"

#include <cctype>
#include <map>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "HealthStatus.h"
#include "HostStore.h"
#include "OneWireRomId.h"
#include "ZULDateTime.h"
#include "ZULIntervalUnit.h"

namespace zulhost {

std::string MqttTopics::state(const std::string& identifier) const
{
    std::string level = identifier;
    for (char& c : level)
        if (c == '+' || c == '#') c = '_';
    return prefix + "/variables/" + level;
}

std::string MqttTopics::nodeId() const
{
    std::string id = prefix;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    return id;
}

std::vector<MqttSensor> temperatureSensors(HostStore& store,
                                           const std::function<std::string(const ZULGUID&)>& moduleName)
{
    const auto instances = store.instances();
    std::map<uint16_t, const StoredInstance*> byId;
    for (auto& i : instances) byId[i.id] = &i;
    auto text = [&](uint16_t id, const char* key) -> std::string {
        auto v = store.readSetting(id, "Settings", key);
        return v && v->kind == SettingKind::String ? v->text : std::string();
    };
    auto number = [&](uint16_t id, const char* key, int otherwise) {
        auto v = store.readSetting(id, "Settings", key);
        return v && v->kind == SettingKind::Integer ? static_cast<int>(v->integer) : otherwise;
    };

    std::vector<MqttSensor> out;
    for (auto& i : instances) {
        MqttSensor s;
        s.rom = text(i.id, "DeviceID");
        s.variable = text(i.id, "Variable1");
        if (!onewire::IsRomId(s.rom) || s.variable.empty()) continue;
        for (char& c : s.rom) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto v = store.variable(s.variable);
        if (!v || v->type != VAR_TYPE_FLOAT) continue;
        s.variable = v->identifier; // as it is stored, whatever case the setting has
        s.instance = i.id;
        s.name = i.name;
        s.family = number(i.id, "DeviceFamily", -1);
        s.interval = number(i.id, "Interval", 0);
        auto health = instanceHealth(store, i);
        s.failing = health && health->failing();
        if (auto p = byId.find(i.parent); i.parent && p != byId.end())
            s.bus = MqttBus{p->second->id, p->second->name, moduleName(p->second->module)};
        out.push_back(std::move(s));
    }
    return out;
}

static std::string json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

static QString q(const std::string& s) { return QString::fromStdString(s); }

static QJsonObject origin()
{
    return QJsonObject{{"name", "zulkernel"}};
}

MqttMessage sensorAvailability(const MqttTopics& topics, const MqttSensor& sensor)
{
    return {topics.sensorAvailability(sensor.rom), sensor.failing ? kMqttOffline : kMqttOnline};
}

static QJsonObject availability(const std::string& topic)
{
    return QJsonObject{{"topic", q(topic)}, {"payload_available", kMqttOnline}, {"payload_not_available", kMqttOffline}};
}

std::vector<MqttMessage> discoveryMessages(const MqttTopics& topics, const std::vector<MqttSensor>& sensors)
{
    const std::string node = topics.nodeId();
    auto busIdentifier = [&](uint16_t id) { return "zulkernel_" + node + "_bus_" + std::to_string(id); };

    std::vector<MqttMessage> out;
    std::map<uint16_t, MqttBus> buses;
    for (const MqttSensor& s : sensors) {
        QJsonObject device{{"identifiers", QJsonArray{q("onewire_" + s.rom)}},
                           {"name", q(s.name)},
                           {"serial_number", q(s.rom)}};
        if (s.family >= 0) {
            char family[8];
            std::snprintf(family, sizeof family, "%02X", static_cast<unsigned>(s.family & 0xFF));
            device["model"] = QString("1-Wire family %1").arg(family);
        }
        if (s.bus) {
            device["via_device"] = q(busIdentifier(s.bus->id));
            buses.emplace(s.bus->id, *s.bus);
        }
        QJsonObject config{{"name", q(s.variable)},
                           {"unique_id", q("onewire_" + s.rom + "_temperature")},
                           {"state_topic", q(topics.state(s.variable))},
                           {"unit_of_measurement", QString::fromUtf8("\u00B0C")},
                           {"device_class", "temperature"},
                           {"state_class", "measurement"},
                           // Available while the host is online and the sensor reads.
                           {"availability", QJsonArray{availability(topics.availability()),
                                                       availability(topics.sensorAvailability(s.rom))}},
                           {"availability_mode", "all"},
                           {"device", device},
                           {"origin", origin()}};
        // A failed reading turns the sensor's availability offline; readings that stop without
        // one (a timer or a bus that never comes back) show once two are missed.
        if (s.interval > 0) config["expire_after"] = static_cast<qint64>(2) * s.interval * ZULIntervalUnitMs() / 1000 + 60;
        out.push_back({topics.discoveryPrefix + "/sensor/" + node + "/" + s.rom + "_temperature/config", json(config)});
    }
    for (auto& [id, bus] : buses) {
        QJsonObject device{{"identifiers", QJsonArray{q(busIdentifier(id))}}, {"name", q(bus.name)}};
        if (!bus.module.empty()) device["model"] = q(bus.module);
        QJsonObject config{{"name", "Host connection"},
                           {"unique_id", q(busIdentifier(id) + "_connection")},
                           {"device_class", "connectivity"},
                           {"entity_category", "diagnostic"},
                           {"state_topic", q(topics.availability())},
                           {"payload_on", kMqttOnline},
                           {"payload_off", kMqttOffline},
                           {"device", device},
                           {"origin", origin()}};
        out.push_back({topics.discoveryPrefix + "/binary_sensor/" + node + "/bus_" + std::to_string(id) + "/config",
                       json(config)});
    }
    return out;
}

std::string statePayload(const StoredVariable& variable)
{
    if (variable.type == VAR_TYPE_DATETIME) {
        const QDateTime t = ZULDateTimeToQt(variable.value.real);
        return t.isValid() ? t.toString(Qt::ISODate).toStdString() : std::string();
    }
    return variable.valueText();
}

} // namespace zulhost
