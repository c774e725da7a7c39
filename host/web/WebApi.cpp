#include "WebApi.h"

#include <cmath>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "History.h"
#include "HostRules.h"
#include "HostUtil.h"
#include "OneWireRomId.h"

namespace zulhost {

namespace {

std::string json(const QJsonValue& v)
{
    const QJsonDocument d = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return d.toJson(QJsonDocument::Compact).toStdString();
}

QJsonValue timeOrNull(int64_t ms) { return ms ? QJsonValue(QString::fromStdString(webIsoTime(ms))) : QJsonValue(); }

QJsonValue valueOf(const StoredVariable& v)
{
    if (!v.isSet) return QJsonValue();
    switch (v.type) {
    case VAR_TYPE_BOOLEAN: return v.value.boolean;
    case VAR_TYPE_INTEGER: return qint64(v.value.integer);
    case VAR_TYPE_FLOAT: return std::isfinite(v.value.real) ? QJsonValue(v.value.real) : QJsonValue();
    default: return QString::fromStdString(v.valueText());
    }
}

// A label's value in the text format: backslash, quote and newline escaped.
std::string label(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

std::string webIsoTime(int64_t ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

std::string apiVariables(const std::vector<StoredVariable>& variables, const WebModel::Snapshot& snap, int64_t now)
{
    // Each variable's sensor (the lowest instance ID declaring it, as for its unit) and unit.
    std::map<std::string, std::pair<const WebSensor*, std::string>> declared;
    for (auto& [id, s] : snap.sensors)
        for (const WebValue& v : s.values) declared.emplace(foldCase(v.identifier), std::pair{&s, v.unit});
    QJsonArray all;
    for (const StoredVariable& v : variables) {
        auto it = declared.find(foldCase(v.identifier));
        const WebSensor* sensor = it == declared.end() ? nullptr : it->second.first;
        const int64_t changed = v.isSet ? webTimeOf(v.changed) : 0;
        all.append(QJsonObject{
            {"identifier", QString::fromStdString(v.identifier)},
            {"type", variableTypeName(v.type)},
            {"value", valueOf(v)},
            {"unit", it == declared.end() ? QString() : QString::fromStdString(it->second.second)},
            {"changed", timeOrNull(changed)},
            {"age", changed ? QJsonValue(qint64(std::max<int64_t>(0, now - changed) / 1000)) : QJsonValue()},
            {"state", !v.isSet ? "never set" : sensor ? QString::fromStdString(sensor->state(now)) : "ok"}});
    }
    return json(all);
}

std::string apiSensors(const WebModel::Snapshot& snap, int64_t now)
{
    std::map<uint16_t, std::string> busNames;
    for (const WebBus& b : snap.buses) busNames[b.id] = b.name;
    QJsonArray all;
    for (auto& [id, s] : snap.sensors) {
        const Declaration& d = s.declaration;
        QJsonArray variables;
        for (const WebValue& v : s.values) variables.append(QString::fromStdString(v.identifier));
        const DeclaredHealth health = d.health.value_or(DeclaredHealth{});
        all.append(QJsonObject{
            {"instance", id},
            {"name", QString::fromStdString(s.name)},
            {"rom", QString::fromStdString(d.rom)},
            {"romFamilyFirst", QString::fromStdString(onewire::KernelRomId(d.rom))},
            {"model", QString::fromStdString(d.model)},
            {"bus", QJsonObject{{"instance", d.bus}, {"name", QString::fromStdString(busNames[d.bus])}}},
            {"variables", variables},
            {"state", QString::fromStdString(s.state(now))},
            {"lastGood", timeOrNull(health.lastGood ? webTimeOf(*health.lastGood) : 0)},
            {"failures", qint64(health.failures)},
            {"lastCause", QString::fromStdString(health.lastCause)}});
    }
    return json(all);
}

std::string apiHistory(HistoryStore& history, const std::string& identifier, int64_t from, int64_t to, int points)
{
    QJsonArray buckets;
    for (const HistoryBucket& b : history.buckets(identifier, from, to, points))
        buckets.append(QJsonObject{{"first", QString::fromStdString(webIsoTime(b.first))},
                                   {"last", QString::fromStdString(webIsoTime(b.last))},
                                   {"min", b.min},
                                   {"mean", b.mean},
                                   {"max", b.max},
                                   {"count", qint64(b.count)},
                                   {"summary", b.summary}});
    return json(QJsonObject{{"identifier", QString::fromStdString(identifier)},
                            {"since", QString::fromStdString(webIsoTime(from))},
                            {"until", QString::fromStdString(webIsoTime(to))},
                            {"buckets", buckets}});
}

std::string metricsText(const WebModel::Snapshot& snap, int64_t valuesWritten, int64_t now)
{
    std::string temperature, age, failures, crc, retries;
    for (auto& [id, s] : snap.sensors) {
        const Declaration& d = s.declaration;
        const std::string labels = "rom=\"" + label(d.rom) + "\",bus=\"" + std::to_string(d.bus) + "\",instance=\"" +
                                   std::to_string(id) + "\"";
        for (const WebValue& v : s.values) {
            if (!v.set) continue;
            const std::string l = "{identifier=\"" + label(v.identifier) + "\"," + labels + "}";
            if (v.number) temperature += "zulkernel_sensor_value" + l + " " + formatDouble(*v.number) + "\n";
            age += "zulkernel_sensor_reading_age_seconds" + l + " " +
                   formatDouble(double(std::max<int64_t>(0, now - v.changed)) / 1000.0) + "\n";
        }
        const DeclaredHealth h = d.health.value_or(DeclaredHealth{});
        failures += "zulkernel_sensor_failures{" + labels + "} " + std::to_string(h.failures) + "\n";
        crc += "zulkernel_sensor_crc_errors_total{" + labels + "} " + std::to_string(h.crcErrors) + "\n";
        retries += "zulkernel_sensor_retries_total{" + labels + "} " + std::to_string(h.retries) + "\n";
    }
    std::string ports;
    for (const WebBus& b : snap.buses)
        if (b.port)
            ports += "zulkernel_bus_port_ok{bus=\"" + std::to_string(b.id) + "\",name=\"" + label(b.name) + "\",port=\"" +
                     label(b.port->name) + "\"} " + (b.port->state == "ok" ? "1" : "0") + "\n";
    return "# HELP zulkernel_sensor_value The newest value of a variable a sensor feeds, in its unit.\n"
           "# TYPE zulkernel_sensor_value gauge\n" + temperature +
           "# HELP zulkernel_sensor_reading_age_seconds How old the newest value is.\n"
           "# TYPE zulkernel_sensor_reading_age_seconds gauge\n" + age +
           "# HELP zulkernel_sensor_failures Failed readings in a row.\n"
           "# TYPE zulkernel_sensor_failures gauge\n" + failures +
           "# HELP zulkernel_sensor_crc_errors_total Bad CRCs of the sensor's readings.\n"
           "# TYPE zulkernel_sensor_crc_errors_total counter\n" + crc +
           "# HELP zulkernel_sensor_retries_total Retried readings.\n"
           "# TYPE zulkernel_sensor_retries_total counter\n" + retries +
           "# HELP zulkernel_bus_port_ok Whether the bus's port can be used (1) or not (0).\n"
           "# TYPE zulkernel_bus_port_ok gauge\n" + ports +
           "# HELP zulkernel_values_written_total Values written to the host's variables since the web page started.\n"
           "# TYPE zulkernel_values_written_total counter\nzulkernel_values_written_total " +
           std::to_string(valuesWritten) + "\n";
}

} // namespace zulhost
