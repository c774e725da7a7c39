#include "ModuleKeys.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include <QDateTime>
#include <QString>

#include "HostUtil.h"
#include "OneWireRomId.h"
#include "ZULDateTime.h"

namespace zulhost {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The fields of one line; false on an unclosed quote.
bool splitFields(const std::string& line, std::vector<std::string>& fields)
{
    fields.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') break; // only at the start of a field: "a#b" is one field
        std::string field;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            field = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && !blank(line[i])) field += line[i++];
        }
        fields.push_back(field);
    }
    return true;
}

bool sameText(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

bool parseRule(const std::string& text, ModuleKey& k)
{
    if (text == "-") return true;
    if (text == "variable") {
        k.rule = ModuleKey::Rule::Variable;
        return k.kind == SettingKind::String;
    }
    if (text == "rom") {
        k.rule = ModuleKey::Rule::Rom;
        return k.kind == SettingKind::String;
    }
    if (text == "port") {
        k.rule = ModuleKey::Rule::Port;
        return k.kind == SettingKind::String;
    }
    if (text.size() >= 2 && text.front() == '/' && text.back() == '/') {
        k.rule = ModuleKey::Rule::Pattern;
        k.patternText = text.substr(1, text.size() - 2);
        try {
            k.pattern = std::regex(k.patternText, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            return false;
        }
        return k.kind == SettingKind::String;
    }
    const bool integerKind = k.kind == SettingKind::Integer || k.kind == SettingKind::Int64;
    if (auto dots = text.find(".."); dots != std::string::npos) {
        auto lo = parseIntegerText(text.substr(0, dots));
        auto hi = parseIntegerText(text.substr(dots + 2));
        if (!lo || !hi || *lo > *hi) return false;
        k.rule = ModuleKey::Rule::Range;
        k.min = *lo;
        k.max = *hi;
        return integerKind;
    }
    k.rule = ModuleKey::Rule::OneOf;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, '|');) {
        auto v = parseIntegerText(part);
        if (!v) return false;
        k.values.push_back(*v);
    }
    return integerKind && !k.values.empty();
}

} // namespace

std::optional<ModuleKeys> ModuleKeys::forLibrary(const std::string& libraryPath, std::string& error)
{
    error.clear();
    const size_t dot = libraryPath.rfind('.');
    const size_t slash = libraryPath.rfind('/');
    const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string file = (hasSuffix ? libraryPath.substr(0, dot) : libraryPath) + ".keys";
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto keys = parse(text.str(), error);
    if (!keys) error = file + ": " + error;
    return keys;
}

std::optional<ModuleKeys> ModuleKeys::parse(const std::string& text, std::string& error)
{
    ModuleKeys result;
    std::stringstream lines(text);
    int number = 0;
    std::vector<std::string> f;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (!splitFields(line, f)) {
            error = where + "a quote is not closed";
            return std::nullopt;
        }
        if (f.empty()) continue;
        if (f.size() < 3 || f.size() > 5) {
            error = where + "expected PATH KEY KIND [RULE] [MEANING]";
            return std::nullopt;
        }
        ModuleKey k;
        k.path = f[0];
        k.key = f[1];
        auto kind = settingKindFromName(f[2]);
        if (!kind) {
            error = where + "\"" + f[2] + "\" is no setting kind";
            return std::nullopt;
        }
        k.kind = *kind;
        if (f.size() > 3 && !parseRule(f[3], k)) {
            error = where + "\"" + f[3] + "\" is no rule for a " + settingKindName(k.kind) + " key";
            return std::nullopt;
        }
        if (f.size() > 4) k.meaning = f[4];
        if (result.find(k.path, k.key)) {
            error = where + k.path + "/" + k.key + " is declared twice";
            return std::nullopt;
        }
        result.keys_.push_back(std::move(k));
    }
    return result;
}

const ModuleKey* ModuleKeys::find(const std::string& path, const std::string& key) const
{
    for (auto& k : keys_)
        if (sameText(k.path, path) && sameText(k.key, key)) return &k;
    return nullptr;
}

std::optional<std::string> valueProblem(const ModuleKey& k, const SettingValue& value, const KeyChecks& checks)
{
    // A port number may be stored as an integer too; the module reads either.
    const bool portNumber = k.rule == ModuleKey::Rule::Port && value.kind == SettingKind::Integer;
    if (value.kind != k.kind && !portNumber)
        return std::string("it reads it as ") + settingKindName(k.kind) + ", so a " + settingKindName(value.kind) +
               " value is not read at all";
    const std::string meaning = k.meaning.empty() ? std::string() : " (" + k.meaning + ")";
    switch (k.rule) {
    case ModuleKey::Rule::Any: return std::nullopt;
    case ModuleKey::Rule::Range:
        if (value.integer >= k.min && value.integer <= k.max) return std::nullopt;
        return "it takes " + std::to_string(k.min) + " to " + std::to_string(k.max) + meaning;
    case ModuleKey::Rule::OneOf:
        for (int64_t v : k.values)
            if (v == value.integer) return std::nullopt;
        return "it uses " + (k.meaning.empty() ? std::string("other values") : k.meaning);
    case ModuleKey::Rule::Pattern:
        if (std::regex_match(value.text, k.pattern)) return std::nullopt;
        return "it takes " + (k.meaning.empty() ? "a text matching " + k.patternText : k.meaning);
    case ModuleKey::Rule::Rom:
        // Empty is no device, as for a variable.
        if (value.text.empty()) return std::nullopt;
        if (const onewire::TRomIdParse parsed = onewire::ParseRomId(value.text); !parsed.Rom) return parsed.Error;
        return std::nullopt;
    case ModuleKey::Rule::Variable:
        if (value.text.empty() || checks.variableExists(value.text)) return std::nullopt;
        return "there is no variable \"" + value.text + "\"; add it with \"zulkernel add-variable\"";
    case ModuleKey::Rule::Port:
        if (!portNumber && value.text.empty()) return std::nullopt;
        // Only a caller that reaches the driver can tell a port; without it nothing unchecked is taken.
        if (!checks.portProblem) return "a port is checked by the driver, which only \"zulkernel set\" asks";
        if (portNumber) return checks.portProblem(std::to_string(value.integer));
        return checks.portProblem(value.text);
    }
    return std::nullopt;
}

SettingValue normalizedValue(const ModuleKey& key, const SettingValue& value)
{
    if (key.rule != ModuleKey::Rule::Rom) return value;
    SettingValue normal = value;
    if (auto text = onewire::NormalRomId(value.text)) normal.text = *text;
    return normal;
}

} // namespace zulhost

namespace zulhost {

std::optional<SettingValue> parseSettingText(SettingKind kind, const std::string& text, std::string& error)
{
    auto bad = [&](const char* what) -> std::optional<SettingValue> {
        error = "\"" + text + "\" is no " + what;
        return std::nullopt;
    };
    switch (kind) {
    case SettingKind::String: return SettingValue::ofString(text);
    case SettingKind::Integer:
    case SettingKind::Int64: {
        auto v = parseIntegerText(text);
        if (!v) return bad("integer (decimal, or hex as 0x28)");
        if (kind == SettingKind::Int64) return SettingValue::ofInt64(*v);
        if (*v < INT32_MIN || *v > INT32_MAX) return bad("32-bit integer (use --int64)");
        return SettingValue::ofInteger(static_cast<int32_t>(*v));
    }
    case SettingKind::Boolean: {
        std::string t = QString::fromStdString(text).toLower().toStdString();
        if (t == "true" || t == "1" || t == "yes" || t == "on") return SettingValue::ofBoolean(true);
        if (t == "false" || t == "0" || t == "no" || t == "off") return SettingValue::ofBoolean(false);
        return bad("boolean (true or false)");
    }
    case SettingKind::Float: {
        double v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return bad("number");
        return SettingValue::ofFloat(v);
    }
    case SettingKind::DateTime: {
        QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
        if (!t.isValid()) t = QDateTime::fromString(QString::fromStdString(text), "yyyy-MM-dd HH:mm:ss");
        if (!t.isValid()) return bad("date-time (2026-12-18 10:15:02)");
        return SettingValue::ofDateTime(ZULDateTimeFromQt(t));
    }
    }
    return bad("value");
}

} // namespace zulhost
