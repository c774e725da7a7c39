#include "VariableDisplay.h"

#include <cmath>

#include "ZULDateTime.h"

namespace zulhost {

VariableUnits VariableUnits::of(HostStore& store)
{
    VariableUnits units;
    // instances() comes ordered by ID: the first declaration of a variable is the lowest ID's.
    for (const StoredInstance& instance : store.instances()) units.declare(instance.id, declarationOf(store, instance.id));
    return units;
}

void VariableUnits::declare(uint16_t instance, const Declaration& declaration)
{
    std::erase_if(sources_, [&](const auto& entry) { return entry.second.instance == instance; });
    for (const DeclaredVariable& v : declaration.variables) {
        VariableSource source{instance, v.unit, declaration.period, declaration.health};
        auto [it, made] = sources_.try_emplace(QString::fromStdString(v.identifier).toLower(), source);
        if (!made && instance < it->second.instance) it->second = std::move(source);
    }
}

const VariableSource* VariableUnits::sourceOf(const std::string& identifier) const
{
    auto it = sources_.find(QString::fromStdString(identifier).toLower());
    return it == sources_.end() ? nullptr : &it->second;
}

std::string VariableUnits::unitOf(const std::string& identifier) const
{
    const VariableSource* source = sourceOf(identifier);
    return source ? source->unit : std::string();
}

int VariableUnits::periodOf(const std::string& identifier) const
{
    const VariableSource* source = sourceOf(identifier);
    return source ? source->period : 0;
}

bool VariableUnits::stale(const StoredVariable& variable, double now) const
{
    return isStale(variable, periodOf(variable.identifier), now);
}

bool isStale(const StoredVariable& variable, int declaredPeriod, double now)
{
    return variable.isSet && declaredPeriod > 0 &&
           (now - variable.changed) * 86400.0 > declaredPeriod + kStaleSlackSeconds;
}

VariableState variableState(const StoredVariable& variable, const VariableSource* source, double now)
{
    if (!source) return {};
    if (source->health && source->health->failing()) return {"failing", source->health->lastCause};
    if (!variable.isSet) return {"never read", {}};
    if (isStale(variable, source->period, now)) return {"stale", {}};
    if (source->health && source->health->state == "never read") return {"never read", {}};
    return {"ok", {}};
}

QString variableChangedText(const StoredVariable& variable, double now)
{
    if (!variable.isSet) return QStringLiteral("-");
    const QDateTime when = ZULDateTimeToQt(variable.changed);
    return std::floor(variable.changed) == std::floor(now) ? ZULLongTimeText(when) : ZULShortDateText(when);
}

std::string variableDisplayText(const StoredVariable& variable, const std::string& unit)
{
    if (!variable.isSet) return "never set";
    std::string text = variable.valueText();
    if (!unit.empty()) text += " " + unit;
    return text;
}

std::string variableAgeText(const StoredVariable& variable, double now)
{
    if (!variable.isSet) return {};
    const double seconds = std::max(0.0, (now - variable.changed) * 86400.0);
    const long long s = std::llround(seconds);
    if (s < 60) return std::to_string(s) + " s";
    const long long minutes = s / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    const long long hours = minutes / 60;
    if (hours < 24) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
    return std::to_string(hours / 24) + " d " + std::to_string(hours % 24) + " h";
}

} // namespace zulhost
