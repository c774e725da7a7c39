#include "OneWireRomText.h"

#include <algorithm>

#include "OneWireRomId.h"

static_assert(ROM_TEXT_LENGTH == onewire::RomIdLength);

namespace {

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

std::string RomByteText(uint8_t Byte) { return onewire::RomIdByte(Byte); }

std::string RomToText(const TRomArray& Rom)
{
    std::array<uint8_t, 8> bytes{};
    std::transform(Rom.begin(), Rom.end(), bytes.begin(), [](int16_t b) { return static_cast<uint8_t>(b); });
    return onewire::RomIdText(bytes);
}

bool IsRomText(std::string_view Text) { return onewire::IsRomId(Text); }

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
    const auto bytes = onewire::RomIdBytes(Text);
    if (!bytes) return std::nullopt;
    TRomArray rom{};
    std::copy(bytes->begin(), bytes->end(), rom.begin());
    return rom;
}

std::optional<uint8_t> RomTextFamily(std::string_view Text)
{
    const auto bytes = onewire::RomIdBytes(Text);
    if (!bytes) return std::nullopt;
    return (*bytes)[0];
}

std::string_view ShortStringText(const uint8_t* ShortString, size_t Capacity)
{
    const size_t length = std::min<size_t>(ShortString[0], Capacity);
    return {reinterpret_cast<const char*>(ShortString + 1), length};
}
