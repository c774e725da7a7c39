// A decimal integer as the driver's text formats write it (port configuration, bus description):
// an optional sign and digits, nothing else.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tmex {

inline std::optional<int> parseInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace tmex
