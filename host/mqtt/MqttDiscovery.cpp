#include "MqttDiscovery.h"

#include <cctype>
#include <map>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "HostStore.h"
#include "MqttTopic.h"
#include "OneWireRomId.h"
#include "ZULDateTime.h"

namespace zulhost {

std::string MqttTopics::state(const std::string& identifier) const
{
    return prefix + "/variables/" + mqttTopicLevel(identifier);
}

std::string MqttTopics::nodeId() const
{
    std::string id = prefix;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    return id;
}

std::optional<MqttSensor> mqttSensor(const StoredInstance& instance, Declaration declaration,
                                     const StoredIdentifier& stored, std::optional<MqttBus> bus)
{
    // The declaration reader takes only a well-formed ROM id, in upper case: it becomes part of topics.
    if (!declaration.device()) return std::nullopt;
    std::erase_if(declaration.variables, [&](DeclaredVariable& v) {
        auto identifier = stored(v.identifier);
        if (identifier) v.identifier = *identifier; // as it is stored, whatever case the declaration has
        return !identifier;
    });
    if (declaration.variables.empty()) return std::nullopt;
    return MqttSensor{instance.id, instance.name, std::move(declaration), std::move(bus)};
}

std::vector<MqttSensor> temperatureSensors(HostStore& store,
                                           const std::function<std::string(const ZULGUID&)>& moduleName)
{
    const auto instances = store.instances();
    std::map<uint16_t, const StoredInstance*> byId;
    for (auto& i : instances) byId[i.id] = &i;
    auto stored = [&](const std::string& identifier) -> std::optional<std::string> {
        auto v = store.variable(identifier);
        return v ? std::optional(v->identifier) : std::nullopt;
    };
    std::vector<MqttSensor> out;
    for (auto& i : instances) {
        Declaration d = declarationOf(store, i.id);
        std::optional<MqttBus> bus;
        if (auto p = byId.find(d.bus); d.bus && p != byId.end())
            bus = MqttBus{p->second->id, p->second->name, moduleName(p->second->module)};
        if (auto s = mqttSensor(i, std::move(d), stored, std::move(bus))) out.push_back(std::move(*s));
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
    return {topics.sensorAvailability(sensor.rom()), sensor.failing() ? kMqttOffline : kMqttOnline};
}

static QJsonObject availability(const std::string& topic)
{
    return QJsonObject{{"topic", q(topic)}, {"payload_available", kMqttOnline}, {"payload_not_available", kMqttOffline}};
}

static std::string busIdentifier(const MqttTopics& topics, uint16_t id)
{
    return "zulkernel_" + topics.nodeId() + "_bus_" + std::to_string(id);
}

std::optional<MqttMessage> sensorAlarm(const MqttTopics& topics, const MqttSensor& sensor)
{
    const auto& alarm = sensor.declared.alarm;
    if (!alarm) return std::nullopt;
    return MqttMessage{topics.sensorAlarm(sensor.rom()), alarm->active() ? "ON" : "OFF"};
}

std::vector<MqttMessage> sensorDiscovery(const MqttTopics& topics, const MqttSensor& s)
{
    const Declaration& d = s.declared;
    QJsonObject device{{"identifiers", QJsonArray{q("onewire_" + d.rom)}}, {"name", q(s.name)}, {"serial_number", q(onewire::KernelRomId(d.rom))}};
    if (!d.model.empty()) {
        device["model"] = q(d.model);
    } else if (d.family >= 0) {
        char family[8];
        std::snprintf(family, sizeof family, "%02X", static_cast<unsigned>(d.family & 0xFF));
        device["model"] = QString("1-Wire family %1").arg(family);
    }
    if (s.bus) device["via_device"] = q(busIdentifier(topics, s.bus->id));
    std::vector<MqttMessage> out;
    for (size_t n = 0; n < d.variables.size(); ++n) {
        const DeclaredVariable& v = d.variables[n];
        // A sensor of several variables of one kind numbers the second and later ones.
        std::string object = d.rom + "_" + (v.kind.empty() ? std::string("value") : v.kind);
        for (size_t m = 0; m < n; ++m)
            if (d.variables[m].kind == v.kind) {
                object += "_" + std::to_string(n + 1);
                break;
            }
        QJsonObject config{{"name", q(v.identifier)},
                           {"unique_id", q("onewire_" + object)},
                           {"state_topic", q(topics.state(v.identifier))},
                           {"state_class", "measurement"},
                           // Available while the host is online and the sensor reads.
                           {"availability", QJsonArray{availability(topics.availability()),
                                                       availability(topics.sensorAvailability(d.rom))}},
                           {"availability_mode", "all"},
                           {"device", device},
                           {"origin", origin()}};
        if (!v.unit.empty()) config["unit_of_measurement"] = q(v.unit);
        if (!v.kind.empty()) config["device_class"] = q(v.kind);
        // A failed reading turns the sensor's availability offline; readings that stop without
        // one (a timer or a bus that never comes back) show once two are missed.
        if (d.period > 0) config["expire_after"] = 2 * d.period + 60;
        out.push_back({topics.discoveryPrefix + "/sensor/" + topics.nodeId() + "/" + object + "/config", json(config)});
    }
    // One entity for both sides: on while a reading is at or above the high threshold or at or
    // below the low one.
    if (d.alarm) {
        const std::string object = d.rom + "_alarm";
        QJsonObject config{{"name", "Alarm"},
                           {"unique_id", q("onewire_" + object)},
                           {"device_class", "problem"},
                           {"state_topic", q(topics.sensorAlarm(d.rom))},
                           {"payload_on", "ON"},
                           {"payload_off", "OFF"},
                           {"availability", QJsonArray{availability(topics.availability()),
                                                       availability(topics.sensorAvailability(d.rom))}},
                           {"availability_mode", "all"},
                           {"device", device},
                           {"origin", origin()}};
        out.push_back({topics.discoveryPrefix + "/binary_sensor/" + topics.nodeId() + "/" + object + "/config", json(config)});
    }
    return out;
}

MqttMessage busDiscovery(const MqttTopics& topics, const MqttBus& bus)
{
    const std::string id = busIdentifier(topics, bus.id);
    QJsonObject device{{"identifiers", QJsonArray{q(id)}}, {"name", q(bus.name)}};
    if (!bus.module.empty()) device["model"] = q(bus.module);
    QJsonObject config{{"name", "Host connection"},
                       {"unique_id", q(id + "_connection")},
                       {"device_class", "connectivity"},
                       {"entity_category", "diagnostic"},
                       {"state_topic", q(topics.availability())},
                       {"payload_on", kMqttOnline},
                       {"payload_off", kMqttOffline},
                       {"device", device},
                       {"origin", origin()}};
    return {topics.discoveryPrefix + "/binary_sensor/" + topics.nodeId() + "/bus_" + std::to_string(bus.id) + "/config",
            json(config)};
}

std::vector<MqttMessage> discoveryMessages(const MqttTopics& topics, const std::vector<MqttSensor>& sensors)
{
    std::vector<MqttMessage> out;
    std::map<uint16_t, MqttBus> buses;
    for (const MqttSensor& s : sensors) {
        for (auto& m : sensorDiscovery(topics, s)) out.push_back(std::move(m));
        if (s.bus) buses.emplace(s.bus->id, *s.bus);
    }
    for (auto& [id, bus] : buses) out.push_back(busDiscovery(topics, bus));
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
