// The rules of the host's domain, in one place for the kernel, the command line and the window:
// what an instance name and a variable identifier may be, and which instance may hang below
// which. Each caller words its own message for the user; the rule itself is written once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ZULTypes.h"

namespace zulhost {

class ModuleLibrary;

// Names, identifiers and setting keys fit a short-string record: a length byte and at most 255
// bytes. Paths and text values are longer, but not without end.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxPathBytes = 1024;
constexpr size_t kMaxTextValueBytes = 64 * 1024;

// Whether a text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool validUtf8(std::string_view text);
// Whether a text holds a control character: C0, DEL or C1 (U+0080 to U+009F).
bool hasControlCharacter(std::string_view text);

// The one rule by which names, identifiers, settings paths and keys compare case-blind: Unicode
// simple case folding. The store's collation and the window both use it.
std::string foldCase(std::string_view text);
int compareFolded(std::string_view a, std::string_view b); // <0, 0, >0 as on the folded texts

// An instance name: 1 to kMaxNameBytes bytes of UTF-8 without control characters.
bool validInstanceName(std::string_view name);
// That rule in words ("a name has 1 to 255 bytes ...").
std::string instanceNameRuleText();

enum class IdentifierProblem { None, Empty, TooLong, InvalidUtf8, ControlCharacter, OuterSpace };
// The first problem of a variable identifier, in the order of the enumeration.
IdentifierProblem identifierProblem(std::string_view identifier);
// The kernel's words for a problem ("the identifier is longer than 255 bytes").
std::string identifierProblemText(IdentifierProblem problem);

// Why a setting may not be stored under `path` and `key` with a text value of `valueBytes` bytes,
// in words for the user; nothing when it may. A key has 1 to kMaxNameBytes bytes, a path at most
// kMaxPathBytes, both UTF-8 without control characters.
std::optional<std::string> settingRefusal(std::string_view path, std::string_view key, size_t valueBytes);

// Why an instance of `child` may not hang below an instance of the module `parentModule`
// (named `parentName` for the message); nothing when it may. A child module names the modules
// it connects to among its ParentModules.
std::optional<std::string> parentRefusal(const ModuleLibrary& child, const ZULGUID& parentModule,
                                         const std::string& parentName);

} // namespace zulhost
