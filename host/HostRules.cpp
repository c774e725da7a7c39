#include "HostRules.h"

#include "ModuleLibrary.h"

namespace zulhost {

bool validInstanceName(std::string_view name) { return !name.empty() && name.size() <= kMaxNameBytes; }

IdentifierProblem identifierProblem(std::string_view id)
{
    if (id.empty()) return IdentifierProblem::Empty;
    if (id.size() > kMaxNameBytes) return IdentifierProblem::TooLong;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7F) return IdentifierProblem::ControlCharacter;
    if (id.front() == ' ' || id.back() == ' ') return IdentifierProblem::OuterSpace;
    return IdentifierProblem::None;
}

std::string identifierProblemText(IdentifierProblem problem)
{
    switch (problem) {
    case IdentifierProblem::None: return {};
    case IdentifierProblem::Empty: return "a variable needs an identifier";
    case IdentifierProblem::TooLong: return "the identifier is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    case IdentifierProblem::ControlCharacter: return "the identifier contains a control character";
    case IdentifierProblem::OuterSpace: return "the identifier starts or ends with a space";
    }
    return {};
}

std::optional<std::string> parentRefusal(const ModuleLibrary& child, const ZULGUID& parentModule,
                                         const std::string& parentName)
{
    if (child.acceptsParent(parentModule)) return std::nullopt;
    // acceptsParent() has already refused; an empty list of parent modules only selects the
    // wording.
    if (child.parentModules().empty()) return "an instance of " + child.name() + " cannot be connected to another instance";
    return "an instance of " + child.name() + " cannot be connected to an instance of " + parentName;
}

} // namespace zulhost
