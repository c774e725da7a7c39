#include "HealthStatus.h"

#include <algorithm>
#include <iomanip>

#include <QString>

#include "VariableDisplay.h"
#include "ZULDateTime.h"

namespace zulhost {

std::string InstanceHealth::state() const
{
    if (failing()) return "failing";
    return lastGood ? "ok" : "no reading yet";
}

std::vector<InstanceHealth> instanceHealth(HostStore& store)
{
    std::vector<InstanceHealth> out;
    for (const StoredInstance& instance : store.instances())
        if (auto h = instanceHealth(store, instance)) out.push_back(std::move(*h));
    return out;
}

std::optional<InstanceHealth> instanceHealth(HostStore& store, const StoredInstance& instance)
{
    InstanceHealth h;
    h.instance = instance;
    bool any = false;
    for (const StoredSetting& s : store.settings(instance.id)) {
        if (QString::fromStdString(s.path).compare(kHealthPath, Qt::CaseInsensitive) != 0) continue;
        any = true;
        const QString key = QString::fromStdString(s.key).toLower();
        const SettingValue& v = s.value;
        const bool number = v.kind == SettingKind::Integer || v.kind == SettingKind::Int64;
        if (key == "lastgood" && v.kind == SettingKind::DateTime) h.lastGood = v.real;
        else if (key == "lastfailure" && v.kind == SettingKind::DateTime) h.lastFailure = v.real;
        else if (key == "lastcause" && v.kind == SettingKind::String) h.lastCause = v.text;
        else if (key == "failures" && number) h.failures = v.integer;
        else if (key == "readings" && number) h.readings = v.integer;
        else if (key == "crcerrors" && number) h.crcErrors = v.integer;
        else if (key == "retries" && number) h.retries = v.integer;
    }
    if (any) return h;
    return std::nullopt;
}

void printHealth(const std::vector<InstanceHealth>& health, const std::function<std::string(const ZULGUID&)>& moduleName,
                 double now, std::ostream& out)
{
    if (health.empty()) {
        out << "no instance has kept its health yet; a sensor does after its first reading\n";
        return;
    }
    size_t nameWidth = 6;
    for (const auto& h : health) nameWidth = std::max(nameWidth, h.instance.name.size() + 2);
    auto age = [&](double when) {
        StoredVariable v;
        v.isSet = true;
        v.changed = when;
        return variableAgeText(v, now);
    };
    out << std::left << std::setw(7) << "ID" << std::setw(10) << "MODULE" << std::setw(int(nameWidth)) << "NAME"
        << std::setw(16) << "STATE" << std::setw(22) << "LAST GOOD" << std::setw(12) << "AGE" << std::setw(10)
        << "FAILURES" << std::setw(10) << "READINGS" << std::setw(11) << "CRC ERRORS" << std::setw(9) << "RETRIES"
        << "LAST CAUSE\n";
    for (const auto& h : health) {
        out << std::setw(7) << h.instance.id << std::setw(10) << moduleName(h.instance.module)
            << std::setw(int(nameWidth)) << h.instance.name << std::setw(16) << h.state() << std::setw(22)
            << (h.lastGood ? ZULDateTimeText(*h.lastGood).toStdString() : std::string("never")) << std::setw(12)
            << (h.lastGood ? age(*h.lastGood) : std::string("-")) << std::setw(10) << h.failures << std::setw(10)
            << h.readings << std::setw(11) << h.crcErrors << std::setw(9) << h.retries;
        if (h.lastCause.empty()) out << "-";
        else {
            out << h.lastCause;
            if (h.lastFailure) out << " (" << ZULDateTimeText(*h.lastFailure).toStdString() << ")";
        }
        out << "\n";
    }
}

} // namespace zulhost
