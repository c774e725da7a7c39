#include "UOneWireBase.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <thread>

#include "iBTMEXPW.h"

namespace {

// Ends a started TMEX session when the operation leaves, whichever way it leaves.
class TSessionEnd {
public:
    explicit TSessionEnd(int32_t session) : session_(session) {}
    ~TSessionEnd() { iBTMEXPW::Functions().TMEndSession(session_); }
    TSessionEnd(const TSessionEnd&) = delete;
    TSessionEnd& operator=(const TSessionEnd&) = delete;

private:
    int32_t session_;
};

// The search's position lives in the caller's buffer, owned for one session.
using TStateBuffer = std::vector<uint8_t>;
TStateBuffer NewState() { return TStateBuffer(TMEX_STATE_SIZE, 0); }

// Starts a search: every device with Family 0, else a search set up on that family (whose first
// result may still belong to another family).
int16_t FirstOfSearch(int32_t session, void* state, uint8_t family)
{
    const auto& tm = iBTMEXPW::Functions();
    if (family == 0) return tm.TMFirst(session, state);
    tm.TMFamilySearchSetup(session, state, family);
    return tm.TMNext(session, state);
}

TRomArray CurrentRom(int32_t session, void* state)
{
    TRomArray rom{};
    rom[0] = 0; // 0: read the current ROM (a non-zero family would write it)
    iBTMEXPW::Functions().TMRom(session, state, rom.data());
    return rom;
}

void AppendHex(std::string& text, unsigned value, int minimumDigits)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char buffer[8];
    int n = 0;
    do {
        buffer[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 && n < 8);
    while (n < minimumDigits) buffer[n++] = '0';
    while (n > 0) text += buffer[--n];
}

// Code page 1252 at 0x80..0x9F; 0 marks the five bytes it leaves undefined. Every other byte is
// the Latin-1 code point of the same value.
constexpr char32_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The family catalogue. The texts are code page 1252; "\x99" is the trademark sign.
constexpr TFamilyDescription FamilyTable[] = {
    {0x01, "(DS1990A), (DS1990R), DS2401 1-Wire net address (serial number) only"},
    {0x02, "(DS1991), DS1425 Multikey iButton, 1152-bit secure memory"},
    {0x04, "(DS1994), DS2404 4k NV RAM memory and clock, timer, alarms"},
    {0x05, "DS2405 Single addressable switch"},
    {0x06, "(DS1993) 4k NV RAM memory"},
    {0x08, "(DS1992) 1k NV RAM memory"},
    {0x09, "(DS1982), DS2502 1k EPROM memory"},
    {0x0A, "(DS1995) 16k NV RAM memory"},
    {0x0B, "(DS1985), DS2505 16k EPROM memory"},
    {0x0C, "(DS1996), (DS1996x2), (DS1996x4) 64k to 256k NV RAM memory"},
    {0x0F, "(DS1986), DS2506 64k EPROM memory"},
    {0x10, "(DS1920), DS1820, DS18S20 Temperature with alarm trips"},
    {0x12, "DS2406, DS2407 1k EPROM memory, two channel addressable switch"},
    {0x14, "(DS1971), DS2430A 256-bit EEPROM memory and 64-bit OTP register"},
    {0x18, "(DS1963S) 4k NV RAM memory and SHA-1 engine"},
    {0x1A, "(DS1963L) 4k NV RAM memory with write cycle counters"},
    {0x1C, "(DS28E04-100) 4096-Bit Addressable 1-Wire EEPROM with PIO"},
    {0x1D, "DS2423 4k NV RAM memory with external counters"},
    {0x1F, "DS2409 2 channel addressable coupler for sub-netting"},
    {0x20, "DS2450 4 channel A/D"},
    {0x21, "(DS1921), (DS1921H), (DS1921Z) Thermochron" "\x99" " temperature logger"},
    {0x22, "DS1822 Econotemperature"},
    {0x23, "(DS1973), DS2433 4k EEPROM memory"},
    {0x24, "(DS1904), DS2415 Real-time clock (RTC)"},
    {0x26, "DS2438 Temperature, A/D"},
    {0x27, "DS2417 RTC with interrupt"},
    {0x28, "DS18B20 Adjustable resolution temperature"},
    {0x29, "DS2408 8-Channel Addressable Switch"},
    {0x2C, "DS2890 Single channel digital potentiometer"},
    {0x2D, "DS2431 1024-Bit 1-Wire EEPROM"},
    {0x30, "DS2760 Temperature, current, A/D"},
    {0x33, "(DS1961S), DS2432 1k EEPROM memory with SHA-1 engine"},
    {0x37, "(DS1977) Password-Protected 32kB EEPROM"},
    {0x3A, "(DS2413) Dual Channel Addressable Switch"},
    {0x41, "(DS1922L), (DS1922T), (DS1923) High-Density Thermochron and Hygrochron (temperature and humidity) loggers."},
    {0x91, "(DS1981) 512-bit EPROM memory (Uniqueware only)"},
    {0x96, "(DS1955) Java" "\x99" "-powered cryptographic iButton (64kB ROM, 6kB NV RAM)"},
};

} // namespace

uint32_t SteadyTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool TOneWireBase::OpenPort()
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    if (tm.TMReadDefaultPort(&PortNum, &PortType) < 1) return false;
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session <= 0) return false;
    TSessionEnd end(session);
    // The set-up test: 0 and 1 mean the adapter answers and the line is usable.
    return static_cast<uint16_t>(tm.TMSetup(session)) < 2;
}

int32_t TOneWireBase::GetDevices(TOneWireDevices& Devices, uint8_t Family)
{
    if (!iBTMEXPW::Loaded()) return -1;
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0) return -1;
    TSessionEnd end(session);

    TStateBuffer state = NewState();
    int32_t count = 0;
    // A device of another family is skipped, never the end of the walk: a family search may
    // start below the family and runs on over the rest of the bus.
    for (int16_t found = FirstOfSearch(session, state.data(), Family); found == 1;
         found = tm.TMNext(session, state.data())) {
        const TRomArray rom = CurrentRom(session, state.data());
        const uint8_t family = static_cast<uint8_t>(rom[0] & 0xFF);
        if (!FamilyPassesFilter(Family, family)) continue;

        TOneWireDevice device{};
        device.Family = family;
        const std::string text = RomToText(rom);
        const size_t length = std::min(text.size(), ROM_TEXT_LENGTH);
        device.RomText[0] = static_cast<uint8_t>(length);
        std::memcpy(device.RomText + 1, text.data(), length);
        Devices.push_back(device);
        ++count;
    }
    return count;
}

bool TOneWireBase::FindDevice(int32_t Session, std::string_view RomText, uint8_t Family, void* State)
{
    (void)Family; // the ROM names its family; a directed pass needs no family search
    RomText = RomText.substr(0, ROM_TEXT_LENGTH);
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    const std::optional<TRomArray> wanted = TextToRom(RomText);
    // A family code of 0 is no device (and would make TMRom read instead of write).
    if (!wanted || (*wanted)[0] == 0) return false;

    // One directed search pass (AN187's verify): the search is set on the wanted ROM and comes
    // back with it if it is on the bus, with another device if not. On a match it stays the
    // current device of State for the caller's TMAccess.
    TRomArray rom = *wanted;
    tm.TMRom(Session, State, rom.data());
    if (tm.TMNext(Session, State) != 1) return false;
    return CurrentRom(Session, State) == *wanted;
}

bool TOneWireBase::ConvertAndReadScratchpad(std::string_view RomText, uint8_t Family,
                                            TScratchpad& Scratchpad)
{
    if (!iBTMEXPW::Loaded()) return false;
    const auto& tm = iBTMEXPW::Functions();
    const int32_t session = tm.TMExtendedStartSession(PortNum, PortType, nullptr);
    if (session == 0) return false;
    TSessionEnd end(session);

    TStateBuffer state = NewState();
    if (!FindDevice(session, RomText, Family, state.data())) return false;
    const TRomArray rom = CurrentRom(session, state.data());

    // Reset, Match ROM of the found device and what follows it, as one block: the adapter sends
    // the bytes in one exchange. A block answers its length when a device was present.
    const auto selected = [&](std::initializer_list<uint8_t> command, uint8_t* replies = nullptr,
                              size_t readCount = 0) {
        std::vector<uint8_t> block;
        block.push_back(0x55);
        for (const int16_t b : rom) block.push_back(static_cast<uint8_t>(b));
        block.insert(block.end(), command);
        block.insert(block.end(), readCount, 0xFF);
        const auto count = static_cast<int16_t>(block.size());
        if (tm.TMBlockIO(session, block.data(), count) != count) return false;
        if (replies) std::copy(block.end() - static_cast<std::ptrdiff_t>(readCount), block.end(), replies);
        return true;
    };

    // Recall E2: alarm bytes and configuration back from EEPROM into the scratchpad.
    if (!selected({0xB8})) return false;

    // Reset, Match ROM again, then Convert T. A parasite-powered sensor draws its conversion
    // current from the data line, so the strong pull-up is armed to take over the line right
    // after the command byte, and no other traffic may pass until the conversion is done.
    if (!selected({})) return false;
    tm.TMOneWireLevel(session, 1, 1, 2);
    tm.TMTouchByte(session, 0x44);

    // A fixed 1000 ms, enough for every resolution. Elapsed time is the difference of two 32-bit
    // tick readings, which stays right across a wrap of the counter.
    const TTickSource tick = TickSource ? TickSource : SteadyTickCount;
    const uint32_t start = tick();
    while (static_cast<uint32_t>(tick() - start) < 1000) {
        tm.TMValidSession(session);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tm.TMOneWireLevel(session, 1, 0, 0);

    // One read slot: an externally powered sensor answers 1 once the conversion is done.
    if (tm.TMTouchBit(session, 1) != 1) return false;

    // Reset, Match ROM, Read Scratchpad and nine 0xFF that clock its bytes out, in one block; the
    // ninth byte is the CRC-8 of the first eight, so the CRC over all nine is 0 when they arrived
    // intact.
    if (!selected({0xBE}, Scratchpad.data(), Scratchpad.size())) return false;
    uint16_t crc = 0;
    for (uint8_t& byte : Scratchpad) crc = tm.TMCRC(1, &byte, crc, 0) & 0xFF;
    return crc == 0;
}

std::optional<TRomArray> TextToRom(std::string_view Text)
{
    if (Text.size() != 2 * 8) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    TRomArray rom{};
    for (size_t i = 0; i < 8; ++i) {
        const int high = digit(Text[2 * i]);
        const int low = digit(Text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        rom[7 - i] = static_cast<int16_t>(high * 16 + low); // the text starts with the CRC byte
    }
    return rom;
}

std::string RomToText(const TRomArray& Rom)
{
    std::string text;
    text.reserve(2 * Rom.size());
    for (size_t i = Rom.size(); i-- > 0;) AppendHex(text, static_cast<uint16_t>(Rom[i]), 2);
    return text;
}

std::span<const TFamilyDescription> FamilyDescriptions() { return FamilyTable; }

std::string GetFamilyDescription(uint8_t Family)
{
    for (const TFamilyDescription& entry : FamilyTable)
        if (entry.Family == Family) return entry.Description;
    std::string text = "Unknown 0x";
    AppendHex(text, Family, 2);
    return text;
}

std::string Cp1252ToUtf8(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size() + 8);
    for (const char ch : Text) {
        const auto byte = static_cast<unsigned char>(ch);
        char32_t c = byte;
        if (byte >= 0x80 && byte < 0xA0) c = Cp1252High[byte - 0x80] ? Cp1252High[byte - 0x80] : 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

std::string_view ShortStringText(const uint8_t* ShortString, size_t Capacity)
{
    const size_t length = std::min<size_t>(ShortString[0], Capacity);
    return {reinterpret_cast<const char*>(ShortString + 1), length};
}
