#include "WebModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "HostKernel.h"
#include "HostRules.h"
#include "VariableDisplay.h"
#include "Variables.h"
#include "ZULDateTime.h"

namespace zulhost {

int64_t webTimeOf(double dayCount)
{
    const QDateTime t = ZULDateTimeToQt(dayCount);
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

std::optional<double> webNumberOf(const StoredVariable& v)
{
    if (!v.isSet) return std::nullopt;
    if (v.type == VAR_TYPE_FLOAT) return v.value.real;
    if (v.type == VAR_TYPE_INTEGER) return double(v.value.integer);
    return std::nullopt;
}

int64_t WebSensor::newest() const
{
    int64_t newest = 0;
    for (const WebValue& v : values) newest = std::max(newest, v.changed);
    return newest;
}

int64_t WebSensor::staleAt() const
{
    if (declaration.period <= 0) return 0;
    int64_t last = newest();
    if (declaration.health && declaration.health->lastGood)
        last = std::max(last, webTimeOf(*declaration.health->lastGood));
    // The one rule of the host's other views (isStale): the period and a reading's slack.
    return last ? last + (int64_t(declaration.period) + kStaleSlackSeconds) * 1000 : 0;
}

std::string WebSensor::state(int64_t now) const
{
    if (declaration.health && declaration.health->failing()) return "failing";
    if (declaration.health && declaration.health->state == "never read") return "never read";
    if (!newest() && !(declaration.health && declaration.health->lastGood)) return "never read";
    const int64_t stale = staleAt();
    return stale && now > stale ? "stale" : "ok";
}

std::string WebSensor::cause() const
{
    return declaration.health && declaration.health->failing() ? declaration.health->lastCause : std::string();
}

WebModel::WebModel(HostKernel& kernel, QObject* parent) : QObject(parent), kernel_(kernel)
{
    variableListener_ = kernel_.variables().listeners().add([this](const VariableChange& c) {
        std::lock_guard lock(mutex_);
        ++valuesWritten_;
        auto it = byIdentifier_.find(foldCase(c.identifier));
        if (it == byIdentifier_.end()) return;
        ++version_;
        for (auto [sensor, index] : it->second) {
            WebValue& v = sensors_.at(sensor).values.at(index);
            StoredVariable stored;
            stored.identifier = c.identifier;
            stored.type = c.type;
            stored.value = c.value;
            stored.isSet = true;
            v.text = variableDisplayText(stored, v.unit);
            v.set = true;
            v.number = webNumberOf(stored);
            v.changed = c.time;
            v.version = version_;
        }
        changed_.notify_all();
    });
    settingListener_ = kernel_.settingListeners().add([this](const SettingChange& c) {
        if (isDeclarationPath(c.path)) mark(c.instance);
    });
    connect(&kernel_, &HostKernel::instancesChanged, this, &WebModel::markAll);
    connect(&kernel_.variables(), &Variables::listChanged, this, &WebModel::markAll);
}

WebModel::~WebModel()
{
    kernel_.variables().listeners().remove(variableListener_);
    kernel_.settingListeners().remove(settingListener_);
    stop();
}

void WebModel::markAll()
{
    std::lock_guard lock(mutex_);
    everything_ = true;
    ++version_;
    changed_.notify_all();
}

void WebModel::mark(uint16_t instance)
{
    std::lock_guard lock(mutex_);
    dirty_.insert(instance);
    ++version_;
    changed_.notify_all();
}

void WebModel::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

bool WebModel::waitForChange(int64_t version, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return stopped_ || version_ > version; });
    return !stopped_;
}

void WebModel::refreshLocked()
{
    if (everything_) {
        rebuildLocked();
        return;
    }
    if (dirty_.empty()) return;
    for (uint16_t id : std::exchange(dirty_, {})) {
        auto name = names_.find(id);
        readInstanceLocked(id, name == names_.end() ? std::string() : name->second);
    }
    indexLocked();
}

void WebModel::rebuildLocked()
{
    everything_ = false;
    dirty_.clear();
    names_.clear();
    for (const StoredInstance& i : kernel_.store().instances()) names_[i.id] = i.name;
    for (auto it = sensors_.begin(); it != sensors_.end();)
        it = names_.count(it->first) ? std::next(it) : (++layout_, sensors_.erase(it));
    for (auto it = buses_.begin(); it != buses_.end();)
        it = names_.count(it->first) ? std::next(it) : (++layout_, buses_.erase(it));
    for (auto& [id, name] : names_) readInstanceLocked(id, name);
    indexLocked();
}

void WebModel::readInstanceLocked(uint16_t id, const std::string& name)
{
    HostStore& store = kernel_.store();
    // An instance the model does not know (yet) declares nothing; the instances' change reads it.
    const Declaration d = names_.count(id) ? declarationOf(store, id) : Declaration{};
    auto layoutOf = [](const WebSensor& s) {
        std::string text = s.name + "\n" + std::to_string(s.declaration.bus);
        for (auto& v : s.values) text += "\n" + v.identifier;
        return text;
    };

    auto old = sensors_.find(id);
    if (!d.device()) {
        if (old != sensors_.end()) {
            sensors_.erase(old);
            ++layout_;
        }
    } else {
        WebSensor s;
        s.id = id;
        s.name = name;
        s.declaration = d;
        s.version = version_;
        for (const DeclaredVariable& dv : d.variables) {
            WebValue v;
            v.identifier = dv.identifier;
            v.unit = dv.unit;
            v.version = version_;
            if (auto stored = store.variable(dv.identifier)) {
                v.text = variableDisplayText(*stored, dv.unit);
                v.set = stored->isSet;
                v.number = webNumberOf(*stored);
                v.changed = stored->isSet ? webTimeOf(stored->changed) : 0;
            } else {
                v.text = "no such variable";
            }
            s.values.push_back(std::move(v));
        }
        if (old == sensors_.end() || layoutOf(old->second) != layoutOf(s)) ++layout_;
        sensors_[id] = std::move(s);
    }

    auto oldBus = buses_.find(id);
    if (!d.port) {
        if (oldBus != buses_.end()) {
            buses_.erase(oldBus);
            ++layout_;
        }
    } else {
        if (oldBus == buses_.end() || oldBus->second.name != name) ++layout_;
        WebBus& b = buses_[id];
        b.id = id;
        b.name = name;
        b.port = d.port;
        b.version = version_;
    }
}

void WebModel::indexLocked()
{
    byIdentifier_.clear();
    for (auto& [id, s] : sensors_)
        for (size_t i = 0; i < s.values.size(); ++i) byIdentifier_[foldCase(s.values[i].identifier)].push_back({id, i});
}

WebModel::Snapshot WebModel::snapshot()
{
    std::lock_guard lock(mutex_);
    refreshLocked();
    Snapshot snap;
    snap.version = version_;
    snap.layout = layout_;
    snap.sensors = sensors_;
    std::map<uint16_t, WebBus> buses = buses_;
    for (auto& [id, s] : sensors_) {
        // A bus that declares no port (yet) is shown by its instance's name alone.
        const uint16_t bus = buses.count(s.declaration.bus) || names_.count(s.declaration.bus) ? s.declaration.bus : 0;
        WebBus& b = buses[bus];
        b.id = bus;
        if (b.name.empty()) b.name = bus ? names_.at(bus) : "Sensors on no bus";
        b.sensors.push_back(id);
    }
    for (auto& [id, b] : buses)
        if (id) snap.buses.push_back(b);
    if (buses.count(0)) snap.buses.push_back(buses.at(0));
    return snap;
}

std::optional<WebSensor> WebModel::sensor(uint16_t id)
{
    std::lock_guard lock(mutex_);
    refreshLocked();
    auto it = sensors_.find(id);
    if (it == sensors_.end()) return std::nullopt;
    return it->second;
}

std::string WebModel::changesJson(int64_t since, int64_t& version, int64_t now)
{
    std::lock_guard lock(mutex_);
    refreshLocked();
    version = version_;
    QJsonArray sensors, buses;
    for (auto& [id, s] : sensors_) {
        int64_t newest = s.version;
        for (auto& v : s.values) newest = std::max(newest, v.version);
        if (newest <= since) continue;
        QJsonArray values;
        for (auto& v : s.values)
            values.append(QJsonObject{{"identifier", QString::fromStdString(v.identifier)},
                                      {"text", QString::fromStdString(v.text)},
                                      {"changed", qint64(v.changed)}});
        sensors.append(QJsonObject{{"id", id},
                                   {"state", QString::fromStdString(s.state(now))},
                                   {"cause", QString::fromStdString(s.cause())},
                                   {"changed", qint64(s.newest())},
                                   {"staleAt", qint64(s.staleAt())},
                                   {"values", values}});
    }
    for (auto& [id, b] : buses_) {
        if (b.version <= since || !b.port) continue;
        buses.append(QJsonObject{{"id", id},
                                 {"state", QString::fromStdString(b.port->state)},
                                 {"cause", QString::fromStdString(b.port->cause)}});
    }
    const QJsonObject message{{"version", qint64(version_)}, {"layout", qint64(layout_)}, {"now", qint64(now)},
                              {"sensors", sensors}, {"buses", buses}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace zulhost

namespace zulhost {

int64_t WebModel::valuesWritten()
{
    std::lock_guard lock(mutex_);
    return valuesWritten_;
}

} // namespace zulhost
