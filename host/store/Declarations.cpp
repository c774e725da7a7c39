#include "Declarations.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "HostRules.h"
#include "OneWireRomId.h"

namespace zulhost {

static std::string lower(const std::string& s) { return foldCase(s); }

bool isDeclarationPath(const std::string& path)
{
    const std::string p = lower(path);
    return p.empty() || p == "declared" || p.starts_with("declared/") || p == "units";
}

DeclarationChange declarationChange(const std::string& path, const std::string& key)
{
    if (!isDeclarationPath(path)) return DeclarationChange::None;
    if (key.empty() || lower(path) != "declared/health") return DeclarationChange::Other;
    return lower(key) == "state" ? DeclarationChange::HealthState : DeclarationChange::HealthFigure;
}

Declaration readDeclaration(const std::vector<StoredSetting>& settings)
{
    Declaration d;
    std::map<std::string, DeclaredVariable> variables; // by lower-case identifier
    std::map<std::string, DeclaredVariable> oldUnits;
    auto variable = [&](const StoredSetting& s) -> DeclaredVariable& {
        DeclaredVariable& v = variables[lower(s.key)];
        if (v.identifier.empty()) v.identifier = s.key;
        return v;
    };
    for (const StoredSetting& s : settings) {
        const std::string path = lower(s.path);
        const std::string key = lower(s.key);
        const SettingValue& v = s.value;
        const bool text = v.kind == SettingKind::String;
        const bool number = v.kind == SettingKind::Integer || v.kind == SettingKind::Int64;
        const bool time = v.kind == SettingKind::DateTime;
        if (path == "declared/device") {
            if (key == "rom" && text && onewire::IsRomId(v.text)) {
                d.rom = v.text;
                for (char& c : d.rom) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            } else if (key == "family" && number) d.family = static_cast<int>(v.integer);
            else if (key == "model" && text) d.model = v.text;
            else if (key == "bus" && number) d.bus = static_cast<uint16_t>(v.integer);
            else if (key == "period" && number) d.period = static_cast<int>(v.integer);
        } else if (path == lower(kDeclaredUnitsPath) && text) {
            variable(s).unit = v.text;
        } else if (path == "declared/kinds" && text) {
            variable(s).kind = v.text;
        } else if (path == "declared/health") {
            DeclaredHealth& h = d.health ? *d.health : d.health.emplace();
            if (key == "state" && text) h.state = v.text;
            else if (key == "lastgood" && time) h.lastGood = v.real;
            else if (key == "lastfailure" && time) h.lastFailure = v.real;
            else if (key == "lastcause" && text) h.lastCause = v.text;
            else if (key == "failures" && number) h.failures = v.integer;
            else if (key == "readings" && number) h.readings = v.integer;
            else if (key == "crcerrors" && number) h.crcErrors = v.integer;
            else if (key == "retries" && number) h.retries = v.integer;
        } else if (path == "declared/alarm") {
            DeclaredAlarm& a = d.alarm ? *d.alarm : d.alarm.emplace();
            if (key == "state" && text) a.state = v.text;
            else if (key == "value" && v.kind == SettingKind::Float) a.value = v.real;
            else if (key == "since" && time) a.since = v.real;
        } else if (path == "declared/port") {
            DeclaredPort& p = d.port ? *d.port : d.port.emplace();
            if (key == "name" && text) p.name = v.text;
            else if (key == "number" && number) p.number = static_cast<int>(v.integer);
            else if (key == "state" && text) p.state = v.text;
            else if (key == "cause" && text) p.cause = v.text;
        } else if (path == lower(kOldUnitsPath) && text && !v.text.empty()) {
            oldUnits.try_emplace(key, DeclaredVariable{s.key, v.text, {}});
        }
    }
    if (variables.empty()) variables = std::move(oldUnits);
    for (auto& [key, declared] : variables) d.variables.push_back(std::move(declared));
    return d;
}

} // namespace zulhost
