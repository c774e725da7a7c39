// The settings keys a module reads, as its plug-in declares them in a text file beside its
// library (SensorNode.so: SensorNode.keys). The store commands check what a user writes against
// them, so that the kernel knows a module's keys without any of its code or headers.
//
// One key a line, "#" after white space starts a comment, a field with spaces in double quotes:
//   PATH  KEY  KIND  [RULE]  ["what the module uses"]
// KIND is a setting kind (integer, string, boolean, float, int64, datetime); RULE one of
//   MIN..MAX   an integer range        V|V|V     one of these integers (decimal or 0x hex)
//   /REGEX/    a text matching it      variable  the identifier of an existing host variable
//   rom        a ROM id in any form a user brings (the system's one rule, OneWireRomId.h)
//   port       empty (the default port), a port number of the driver's configuration or a port
//              written out that the driver takes ("sim:FILE", "ds2480b:DEVICE")
//   -          any value of the kind
#pragma once

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "HostStore.h"

namespace zulhost {

struct ModuleKey {
    enum class Rule { Any, Range, OneOf, Pattern, Variable, Rom, Port };

    std::string path;
    std::string key;
    SettingKind kind = SettingKind::String;
    Rule rule = Rule::Any;
    int64_t min = 0, max = 0;    // Range
    std::vector<int64_t> values; // OneOf
    std::string patternText;     // Pattern
    std::regex pattern;
    std::string meaning; // shown with a warning
};

class ModuleKeys {
public:
    // The keys file beside a plug-in library: nothing when the module ships none (its keys are
    // then unknown and not checked); `error` names a line the kernel cannot read.
    static std::optional<ModuleKeys> forLibrary(const std::string& libraryPath, std::string& error);
    static std::optional<ModuleKeys> parse(const std::string& text, std::string& error);

    // Paths and keys match in any letter case, as in the store.
    const ModuleKey* find(const std::string& path, const std::string& key) const;
    const std::vector<ModuleKey>& keys() const { return keys_; }

private:
    std::vector<ModuleKey> keys_;
};

// What the rules that depend on the system ask of it.
struct KeyChecks {
    std::function<bool(const std::string&)> variableExists;             // Variable
    std::function<std::optional<std::string>(const std::string&)> portProblem; // Port: why not; empty: no port taken
};

// Why the module cannot use `value` under `key`, or nothing when it can.
std::optional<std::string> valueProblem(const ModuleKey& key, const SettingValue& value, const KeyChecks& checks);

// The value as the module stores it: a ROM id in any form a user brings (ParseRomId) becomes the
// system's ROM id text; every other value, and a ROM id that is none, stays as it is.
SettingValue normalizedValue(const ModuleKey& key, const SettingValue& value);

// A value of `kind` as a user writes it (integers decimal or 0x hex, booleans true/false, yes/no,
// on/off, 1/0, date-times "2026-12-18 10:15:02" or ISO 8601); nothing, with `error` saying why
// ("\"x\" is no number"), when the text is none.
std::optional<SettingValue> parseSettingText(SettingKind kind, const std::string& text, std::string& error);

} // namespace zulhost
