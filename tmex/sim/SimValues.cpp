/*
 * Strict parsers for property values, which return nullopt unless the whole text fits, and the
 * shared wording for refusals.
 */
#include "sim/SimValues.h"

#include <charconv>

namespace tmex {

std::optional<bool> parseYesNo(std::string_view text)
{
    if (text == "yes")
        return true;
    if (text == "no")
        return false;
    return std::nullopt;
}

std::optional<double> parseNumber(std::string_view text)
{
    // from_chars does not accept a leading plus, so it is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || !(text.front() == '-' || (text.front() >= '0' && text.front() <= '9')))
        return std::nullopt; // no "nan", "inf", hex floats
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed);
    // Unread text means refusal: in "1e3" the fixed format stops at the "e".
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string badValue(std::string_view key, std::string_view value, std::string_view expected)
{
    return "bad " + std::string(key) + " '" + std::string(value) + "' (" + std::string(expected)
           + ")";
}

} // namespace tmex
