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

// Names and identifiers fit a short-string record: a length byte and at most 255 bytes.
constexpr size_t kMaxNameBytes = 255;

// An instance name has 1 to kMaxNameBytes bytes.
bool validInstanceName(std::string_view name);

enum class IdentifierProblem { None, Empty, TooLong, ControlCharacter, OuterSpace };
// The first problem of a variable identifier, in the order of the enumeration.
IdentifierProblem identifierProblem(std::string_view identifier);
// The kernel's words for a problem ("the identifier is longer than 255 bytes").
std::string identifierProblemText(IdentifierProblem problem);

// Why an instance of `child` may not hang below an instance of the module `parentModule`
// (named `parentName` for the message); nothing when it may. A child module names the modules
// it connects to among its ParentModules.
std::optional<std::string> parentRefusal(const ModuleLibrary& child, const ZULGUID& parentModule,
                                         const std::string& parentName);

} // namespace zulhost
