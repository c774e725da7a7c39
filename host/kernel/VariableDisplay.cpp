#include "VariableDisplay.h"

#include <cmath>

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
    std::erase_if(units_, [&](const auto& entry) { return entry.second.instance == instance; });
    for (const DeclaredVariable& v : declaration.variables) {
        if (v.unit.empty() && declaration.period <= 0) continue;
        const Declared d{instance, v.unit, declaration.period};
        auto [it, made] = units_.try_emplace(QString::fromStdString(v.identifier).toLower(), d);
        if (!made && instance < it->second.instance) it->second = d;
    }
}

std::string VariableUnits::unitOf(const std::string& identifier) const
{
    auto it = units_.find(QString::fromStdString(identifier).toLower());
    return it == units_.end() ? std::string() : it->second.unit;
}

int VariableUnits::periodOf(const std::string& identifier) const
{
    auto it = units_.find(QString::fromStdString(identifier).toLower());
    return it == units_.end() ? 0 : it->second.period;
}

bool VariableUnits::stale(const StoredVariable& variable, double now) const
{
    const int period = periodOf(variable.identifier);
    return variable.isSet && period > 0 && (now - variable.changed) * 86400.0 > period + kStaleSlackSeconds;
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
