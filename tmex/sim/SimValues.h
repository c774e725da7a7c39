// Reading the values of the bus description's key=value properties.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Integer.h" // parseInteger

namespace tmex {

std::optional<bool> parseYesNo(std::string_view text);   // yes / no
std::optional<double> parseNumber(std::string_view text); // decimal, optional sign

// "bad temperature 'abc' (a number from -55 to 125)"
std::string badValue(std::string_view key, std::string_view value, std::string_view expected);

} // namespace tmex
