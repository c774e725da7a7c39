#include "HostRules.h"

#include "ModuleLibrary.h"

#include <algorithm>

#include <QString>

namespace zulhost {

namespace {

// The code point starting at text[i], advancing i; -1 for a malformed sequence.
long nextCodePoint(std::string_view text, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    long cp = 0, min = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, cp = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, cp = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, cp = lead & 0x07, min = 0x10000;
    else return -1;
    if (i + length > text.size()) return -1;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += length;
    return cp;
}

bool isAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Well-formed, without control characters, 1 to maxBytes bytes.
bool cleanText(std::string_view text, size_t maxBytes)
{
    return !text.empty() && text.size() <= maxBytes && validUtf8(text) && !hasControlCharacter(text);
}

} // namespace

bool validUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();)
        if (nextCodePoint(text, i) < 0) return false;
    return true;
}

bool hasControlCharacter(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const long cp = nextCodePoint(text, i);
        if (cp < 0) ++i;
        else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    }
    return false;
}

std::string foldCase(std::string_view text)
{
    if (isAscii(text)) {
        std::string folded(text);
        for (char& c : folded) c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
        return folded;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

int compareFolded(std::string_view a, std::string_view b)
{
    if (isAscii(a) && isAscii(b)) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const unsigned char x = asciiLower(static_cast<unsigned char>(a[i]));
            const unsigned char y = asciiLower(static_cast<unsigned char>(b[i]));
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    const int c = foldCase(a).compare(foldCase(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool validInstanceName(std::string_view name) { return cleanText(name, kMaxNameBytes); }

std::string instanceNameRuleText()
{
    return "a name has 1 to " + std::to_string(kMaxNameBytes) + " bytes of UTF-8 and no control characters";
}

IdentifierProblem identifierProblem(std::string_view id)
{
    if (id.empty()) return IdentifierProblem::Empty;
    if (id.size() > kMaxNameBytes) return IdentifierProblem::TooLong;
    if (!validUtf8(id)) return IdentifierProblem::InvalidUtf8;
    if (hasControlCharacter(id)) return IdentifierProblem::ControlCharacter;
    if (id.front() == ' ' || id.back() == ' ') return IdentifierProblem::OuterSpace;
    return IdentifierProblem::None;
}

std::string identifierProblemText(IdentifierProblem problem)
{
    switch (problem) {
    case IdentifierProblem::None: return {};
    case IdentifierProblem::Empty: return "a variable needs an identifier";
    case IdentifierProblem::TooLong: return "the identifier is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    case IdentifierProblem::InvalidUtf8: return "the identifier is not valid UTF-8";
    case IdentifierProblem::ControlCharacter: return "the identifier contains a control character";
    case IdentifierProblem::OuterSpace: return "the identifier starts or ends with a space";
    }
    return {};
}

std::optional<std::string> settingRefusal(std::string_view path, std::string_view key, size_t valueBytes)
{
    if (!cleanText(key, kMaxNameBytes))
        return "a settings key has 1 to " + std::to_string(kMaxNameBytes) + " bytes of UTF-8 and no control characters";
    if (!path.empty() && !cleanText(path, kMaxPathBytes))
        return "a settings path has at most " + std::to_string(kMaxPathBytes) +
               " bytes of UTF-8 and no control characters";
    if (valueBytes > kMaxTextValueBytes)
        return "a text value has at most " + std::to_string(kMaxTextValueBytes) + " bytes";
    return std::nullopt;
}

std::optional<std::string> parentRefusal(const ModuleLibrary& child, const ZULGUID& parentModule,
                                         const std::string& parentName)
{
    if (child.acceptsParent(parentModule)) return std::nullopt;
    if (child.parentModules().empty()) return "an instance of " + child.name() + " cannot be connected to another instance";
    return "an instance of " + child.name() + " cannot be connected to an instance of " + parentName;
}

} // namespace zulhost
