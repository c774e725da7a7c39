#include "OneWireRomText.h"

#include <algorithm>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<uint8_t> HexDigit(char c)
{
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    c = UpperCase(c);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// At least two upper-case hexadecimal digits: exactly two for a byte.
void AppendHex(std::string& text, uint16_t value)
{
    char buffer[4];
    int n = 0;
    do {
        buffer[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    if (n < 2) buffer[n++] = '0';
    while (n > 0) text += buffer[--n];
}

} // namespace

std::string RomByteText(uint8_t Byte)
{
    std::string text;
    AppendHex(text, Byte);
    return text;
}

std::string RomToText(const TRomArray& Rom)
{
    std::string text;
    text.reserve(2 * Rom.size());
    for (size_t i = Rom.size(); i-- > 0;) AppendHex(text, static_cast<uint16_t>(Rom[i]));
    return text;
}

bool IsRomText(std::string_view Text)
{
    return Text.size() == ROM_TEXT_LENGTH &&
           std::all_of(Text.begin(), Text.end(), [](char c) { return HexDigit(c).has_value(); });
}

bool SameRomText(std::string_view A, std::string_view B)
{
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) { return UpperCase(a) == UpperCase(b); });
}

std::string CanonicalRomText(std::string_view Text)
{
    std::string text(Text);
    std::transform(text.begin(), text.end(), text.begin(), UpperCase);
    return text;
}

std::optional<TRomArray> TextToRom(std::string_view Text)
{
    if (!IsRomText(Text)) return std::nullopt;
    TRomArray rom{};
    for (size_t i = 0; i < rom.size(); ++i) // the text starts with the CRC byte
        rom[rom.size() - 1 - i] = static_cast<int16_t>(*HexDigit(Text[2 * i]) << 4 | *HexDigit(Text[2 * i + 1]));
    return rom;
}

std::optional<uint8_t> RomTextFamily(std::string_view Text)
{
    if (!IsRomText(Text)) return std::nullopt;
    return static_cast<uint8_t>(*HexDigit(Text[ROM_TEXT_LENGTH - 2]) << 4 | *HexDigit(Text[ROM_TEXT_LENGTH - 1]));
}

std::string_view ShortStringText(const uint8_t* ShortString, size_t Capacity)
{
    const size_t length = std::min<size_t>(ShortString[0], Capacity);
    return {reinterpret_cast<const char*>(ShortString + 1), length};
}
