// The family table: per family code what it is called, whether the plug-in reads it and which
// slots a reading feeds, and the page's view of it (SupportedFamilies).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "OneWireFamilies.h"
#include "SupportedFamilies.h"
#include "ZULTypes.h"

namespace {

TEST(FamilyTable, EachCodeSaysItsNameWhetherItIsReadAndItsSlots)
{
    const struct {
        uint8_t Family;
        bool Listed;
        bool Readable;
        const char* Model;
        size_t SlotCount;
    } cases[] = {
        {0x10, true, true, "DS18S20", 1},
        {0x22, true, true, "DS1822", 1},
        {0x28, true, true, "DS18B20", 1},
        {0x3B, true, true, "MAX31850", 2}, // and the DS1825: its scratchpad tells
        {0x42, true, true, "DS28EA00", 1},
        // Temperature sensors of other families have a name but no reader.
        {0x26, true, false, "DS2438", 0},
        {0x21, true, false, "DS1921Z", 0},
        {0x01, true, false, "DS2401", 0},
        {0x1C, true, false, "DS28E04-100", 0}, // only an iButton form, in parentheses
        {0x96, true, false, "DS1955", 0},
        // The empty row of the page's view is no family of the table.
        {0x00, false, false, "", 0},
        {0x3C, false, false, "", 0},
        {0x90, false, false, "", 0},
        {0xFF, false, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "family 0x" << std::hex << int(c.Family));
        const TOneWireFamily* row = FindOneWireFamily(c.Family);
        ASSERT_EQ(row != nullptr, c.Listed);
        if (!row) continue;
        EXPECT_EQ(row->Family, c.Family);
        EXPECT_EQ(row->Readable(), c.Readable);
        EXPECT_EQ(row->Model(), c.Model);
        EXPECT_EQ(row->Description, GetFamilyDescription(c.Family));
        ASSERT_EQ(row->VariableSlots().size(), c.SlotCount);
        for (const TVariableSlot& slot : row->VariableSlots()) EXPECT_EQ(slot.VarType, VAR_TYPE_FLOAT);
        if (c.SlotCount > 0) {
            EXPECT_STREQ(row->VariableSlots()[0].Caption, "Temperatur");
            EXPECT_EQ(row->VariableSlots()[0].Value, nullptr); // the reading's temperature
        }
    }
}

TEST(FamilyTable, TheThermometerFamiliesAreRead)
{
    std::vector<int> read;
    for (const TOneWireFamily& row : OneWireFamilies())
        if (row.Readable()) read.push_back(row.Family);
    EXPECT_EQ(read, (std::vector<int>{0x10, 0x22, 0x28, 0x3B, 0x42}));
}

TEST(FamilyTable, EveryRowIsNamedAndReadIfAndOnlyIfItFeedsSlots)
{
    for (const TOneWireFamily& row : OneWireFamilies()) {
        SCOPED_TRACE(testing::Message() << "family 0x" << std::hex << int(row.Family));
        ASSERT_NE(row.Description, nullptr);
        EXPECT_FALSE(row.Model().empty());
        EXPECT_NE(std::string_view(row.Description).find(row.Model()), std::string_view::npos);
        EXPECT_EQ(row.Readable(), !row.VariableSlots().empty());
    }
}

TEST(FamilyTable, AReaderExistsOnlyForARowThatIsRead)
{
    EXPECT_EQ(ReadableFamily(0x10).Family, 0x10);
    EXPECT_EQ(ReadableFamily(0x28).Family, 0x28);
    EXPECT_EQ(ReadableFamily(0x3B).Family, 0x3B);
    EXPECT_THROW(ReadableFamily(0x26), std::invalid_argument);
    EXPECT_THROW(ReadableFamily(0x00), std::invalid_argument);
}

TEST(SupportedFamilies, TheReadFamiliesInTableOrderThenTheEmptyRow)
{
    const struct {
        uint8_t Family;
        uint8_t SlotCount;
    } expected[] = {{0x10, 1}, {0x22, 1}, {0x28, 1}, {0x3B, 2}, {0x42, 1}, {0x00, 0}};
    const auto rows = SupportedFamilies();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Family, expected[i].Family) << i;
        EXPECT_EQ(rows[i].SlotCount, expected[i].SlotCount) << i;
        EXPECT_EQ(FindSupportedFamily(expected[i].Family), &rows[i]) << i;
    }
    EXPECT_EQ(rows.back().Slots, nullptr);
    ASSERT_NE(rows[2].Slots, nullptr);
    EXPECT_STREQ((*rows[2].Slots)[0].Caption, "Temperatur");
    EXPECT_EQ((*rows[2].Slots)[0].VarType, VAR_TYPE_FLOAT);
    // The thermocouple converter's cold junction: a second slot, in degrees Celsius.
    EXPECT_STREQ((*rows[3].Slots)[1].Caption, "Vergleichsstelle");
    EXPECT_STREQ((*rows[3].Slots)[1].Unit, "\xC2\xB0" "C");
}

TEST(SupportedFamilies, DetectionTakesTheTableAndTheEmptyRowOnly)
{
    const struct {
        uint8_t Family;
        bool Supported;
        uint8_t SlotCount;
    } cases[] = {
        {0x10, true, 1}, {0x22, true, 1}, {0x28, true, 1}, {0x3B, true, 2}, {0x42, true, 1}, {0x00, true, 0},
        // Named in the family table but not read: not taken, no slots.
        {0x26, false, 0}, {0x01, false, 0},
        {0x90, false, 0}, {0xA8, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSupportedFamily(c.Family), c.Supported) << int(c.Family);
        EXPECT_EQ(FamilySlotCount(c.Family), c.SlotCount) << int(c.Family);
        EXPECT_EQ(FamilySlots(c.Family).size(), c.SlotCount) << int(c.Family);
    }
}

} // namespace

// What an intact scratchpad holds, by the family row's check: the power-on pattern asks for a
// second conversion, 127.94 degC is no conversion's result, everything else is a reading.
TEST(FamilyScratchpadCheck, PowerOnAndImpossibleValuesByFamily)
{
    const struct {
        const char* Name;
        uint8_t Family;
        TScratchpad Scratchpad;
        TScratchpadVerdict Verdict;
    } cases[] = {
        {"DS18B20 power-on", 0x28, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}, TScratchpadVerdict::PowerOn},
        {"DS18B20 power-on, other byte 6", 0x28, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x03, 0x10, 0x00}, TScratchpadVerdict::PowerOn},
        {"DS18B20 85.0625", 0x28, {0x51, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x00}, TScratchpadVerdict::Reading},
        {"DS18B20 127.94", 0x28, {0xFF, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x00}, TScratchpadVerdict::Invalid},
        {"DS18B20 125", 0x28, {0xD0, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x00}, TScratchpadVerdict::Reading},
        {"DS18S20 power-on", 0x10, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10, 0x87}, TScratchpadVerdict::PowerOn},
        {"DS18S20 84.75", 0x10, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x10, 0x10, 0x00}, TScratchpadVerdict::Reading},
        {"DS18S20 25", 0x10, {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10, 0x00}, TScratchpadVerdict::Reading},
        {"DS1822 power-on", 0x22, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x00}, TScratchpadVerdict::PowerOn},
        {"DS1822 127.94", 0x22, {0xFF, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x00}, TScratchpadVerdict::Invalid},
        {"DS1825 power-on, pins 0101", 0x3B, {0x50, 0x05, 0x4B, 0x46, 0x75, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::PowerOn},
        {"DS1825 127.94", 0x3B, {0xFF, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Invalid},
        {"DS1825 25", 0x3B, {0x90, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Reading},
        // A MAX31850's thermocouple faults, each bit of byte 2 and the flag of byte 0.
        {"MAX31850 open circuit", 0x3B, {0x91, 0x01, 0x91, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Fault},
        {"MAX31850 short to GND", 0x3B, {0x91, 0x01, 0x92, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Fault},
        {"MAX31850 short to VDD", 0x3B, {0x91, 0x01, 0x94, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Fault},
        {"MAX31850 fault flag only", 0x3B, {0x91, 0x01, 0x90, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Fault},
        {"MAX31850 25", 0x3B, {0x90, 0x01, 0x90, 0x01, 0xF3, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Reading},
        // 07 FF on a MAX31850 carries the fault flag: a fault, not a missed conversion.
        {"MAX31850 07 FF", 0x3B, {0xFF, 0x07, 0x90, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Fault},
        {"DS28EA00 power-on", 0x42, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::PowerOn},
        {"DS28EA00 -55", 0x42, {0x90, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0xFF, 0xFF, 0x00}, TScratchpadVerdict::Reading},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ReadableFamily(c.Family).Check(c.Scratchpad), c.Verdict);
    }
    for (uint8_t family : {0x10, 0x22, 0x28, 0x3B, 0x42}) EXPECT_STREQ(ReadableFamily(family).VariableSlots()[0].Unit, "\xC2\xB0" "C");
}

// How a row sets and reads back its resolution, and how long a conversion may take at each: the
// register values the reader writes and the bounds it waits, straight from the row.
TEST(FamilyResolution, RegisterValuesAndConversionBoundsByFamily)
{
    const TOneWireFamily& b20 = ReadableFamily(0x28);
    ASSERT_NE(b20.Resolution, nullptr);
    const struct {
        int Bits;
        uint8_t Configuration;
        uint32_t LimitMs;
    } cases[] = {{9, 0x1F, 95}, {10, 0x3F, 189}, {11, 0x5F, 376}, {12, 0x7F, 751}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bits);
        EXPECT_TRUE(b20.Resolution->Takes(c.Bits));
        EXPECT_EQ(b20.Resolution->Configuration(c.Bits), c.Configuration);
        TScratchpad pad{};
        pad[4] = c.Configuration;
        EXPECT_EQ(b20.Resolution->Bits(pad), c.Bits);
        EXPECT_TRUE(b20.Resolution->Holds(pad, c.Bits));
        EXPECT_FALSE(b20.Resolution->Holds(pad, c.Bits == 12 ? 9 : c.Bits + 1));
        EXPECT_EQ(b20.ConversionLimitMs(c.Bits), c.LimitMs);
    }
    for (const int outside : {0, 8, 13}) {
        EXPECT_FALSE(b20.Resolution->Takes(outside));
        EXPECT_EQ(b20.ConversionLimitMs(outside), 1000u) << outside;
    }
    // A DS18S20 has one resolution: it always waits its 750 ms. The longest bound of the read
    // families is a DS18B20's whose resolution is not known.
    const TOneWireFamily& s20 = ReadableFamily(0x10);
    EXPECT_EQ(s20.Resolution, nullptr);
    EXPECT_EQ(s20.ConversionLimitMs(12), 751u);
    EXPECT_EQ(s20.ConversionLimitMs(0), 751u);
    EXPECT_EQ(LongestConversionMs(), 1000u);
}

// The family names the keys file and tmexctl show come from the rows.
// TH and TL in bytes 2 and 3: every thermometer part but the MAX31850 (its cold junction there).
TEST(FamilyAlarms, WhichPartsKeepThresholds)
{
    const TScratchpad ds1825 = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x00};
    const TScratchpad max31850 = {0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x00};
    for (uint8_t code : {0x10, 0x22, 0x28, 0x42})
        EXPECT_TRUE(ReadableFamily(code).HoldsAlarms(ds1825)) << int(code);
    EXPECT_TRUE(ReadableFamily(0x3B).HoldsAlarms(ds1825));
    EXPECT_FALSE(ReadableFamily(0x3B).HoldsAlarms(max31850));
    EXPECT_FALSE(FindOneWireFamily(0x01)->HoldsAlarms(ds1825));
}

TEST(FamilyTable, ModelNamesForTheTextsThatListFamilies)
{
    EXPECT_EQ(FamilyModels(ReadableFamily(0x10)), "DS18S20, DS1820");
    EXPECT_EQ(FamilyModels(ReadableFamily(0x28)), "DS18B20");
    EXPECT_EQ(FamilyModels(*FindOneWireFamily(0x01)), "DS2401");
    EXPECT_EQ(FamilyModels(*FindOneWireFamily(0x06)), "DS1993");
    EXPECT_EQ(FamilyModels(ReadableFamily(0x3B)), "MAX31850, DS1825, MAX31851");
    EXPECT_EQ(ReadFamilyModels("or"), "DS18S20, DS1822, DS18B20, MAX31850 or DS28EA00");
}
