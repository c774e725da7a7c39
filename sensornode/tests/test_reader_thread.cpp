// TReaderThread: the family choice through the family table, what is stored where, the flags
// and the end it reports to its owner, and its own copy of the configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OneWireFamilies.h"
#include "UReaderThread.h"
#include "iBTMEXPW.h"
#include "test_bus_support.h"
#include "test_virtual_bus_time.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t Serial = 0x0000045A1B2C;

TOneWireConfig ConfigFor(uint8_t family, const std::string& romText, char* variable1)
{
    TOneWireConfig config{};
    config.DeviceFamily = family;
    config.DeviceID[0] = static_cast<uint8_t>(romText.size());
    std::memcpy(config.DeviceID + 1, romText.data(), romText.size());
    config.Variable1 = variable1;
    config.Interval = 5;
    return config;
}

// Polls Running; a generous bound only keeps a broken thread from hanging the test.
void WaitUntilFinished(const TReaderThread& reader)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (reader.Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(reader.Running());
}

TEST(ReaderThread, StoresTheReadingUnderItsOwnCopyOfVariable1)
{
    TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5") + SimDeviceLine(0x10, Serial, "temperature=-3.25"));
    TRecordingVariables variables;
    char* name = strdup("Garden.Temperature");
    TOneWireConfig config = ConfigFor(0x28, SimRomText(0x28, Serial), name);

    const auto start = std::chrono::steady_clock::now();
    auto reader = std::make_unique<TReaderThread>(config, &variables);
    EXPECT_TRUE(reader->Running());
    EXPECT_TRUE(reader->Success());
    EXPECT_EQ(variables.References(), 2u); // the thread holds its own

    // The instance changes its configuration while the thread runs; the reading must not see it.
    std::strcpy(name, "Changed.Meanwhile!");
    free(name);
    config.DeviceID[1] = '0';

    WaitUntilFinished(*reader);
    EXPECT_GE(std::chrono::steady_clock::now() - start, PoweredConversionAtLeast);
    EXPECT_TRUE(reader->Success());
    const auto stores = variables.Stores();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].Id, "Garden.Temperature");
    EXPECT_FLOAT_EQ(stores[0].Value, 21.5f);
    // One reading: the short session of OpenPort and the reader's own, both ended.
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, 2);
    EXPECT_EQ(counts.Ended, 2);

    reader.reset();
    EXPECT_EQ(variables.References(), 1u);
}

TEST(ReaderThread, ChoosesTheReaderByFamily)
{
    TVirtualBusTime time; // about the outcome, not the timing
    TSimBus bus(SimDeviceLine(0x10, Serial, "temperature=-3.25"));
    TRecordingVariables variables;
    char name[] = "Cellar";
    {
        TReaderThread reader(ConfigFor(0x10, SimRomText(0x10, Serial), name), &variables);
        WaitUntilFinished(reader);
        EXPECT_TRUE(reader.Success());
    }
    const auto stores = variables.Stores();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_FLOAT_EQ(stores[0].Value, -3.25f);
}

TEST(ReaderThread, ReadsEveryFamilyTheTableReadsThroughItsRow)
{
    TVirtualBusTime time; // about the outcome, not the timing
    // Each read family of the family table, on a bus where a device of the other read family
    // sits beside it: the thread has to read the configured one, by that row's conversion.
    std::vector<int> read;
    for (const TOneWireFamily& row : OneWireFamilies()) {
        if (!row.Readable()) continue;
        SCOPED_TRACE(testing::Message() << "family 0x" << std::hex << int(row.Family));
        std::string busText;
        for (const TOneWireFamily& other : OneWireFamilies())
            if (other.Readable() && other.Family != row.Family)
                busText += SimDeviceLine(other.Family, Serial + 1, "temperature=30");
        TSimBus bus(busText + SimDeviceLine(row.Family, Serial, "temperature=-3.25"));
        TRecordingVariables variables;
        char name[] = "Cellar";
        {
            TReaderThread reader(ConfigFor(row.Family, SimRomText(row.Family, Serial), name), &variables);
            WaitUntilFinished(reader);
            EXPECT_TRUE(reader.Success());
        }
        const auto stores = variables.Stores();
        ASSERT_EQ(stores.size(), 1u);
        EXPECT_FLOAT_EQ(stores[0].Value, -3.25f);
        read.push_back(row.Family);
    }
    EXPECT_EQ(read, (std::vector<int>{0x10, 0x22, 0x28, 0x3B, 0x42}));
}

// A MAX31850 feeds its thermocouple to the first slot's variable and its cold junction to the
// second's when the user chose one; a thermocouple fault is the reading's cause and stores nothing.
TEST(ReaderThread, AThermocoupleConverterFeedsItsColdJunctionToTheSecondSlot)
{
    TVirtualBusTime time; // about the values, not the timing
    const struct {
        const char* Properties;
        bool SecondVariable;
        TReadingCause Cause;
        std::vector<std::pair<std::string, float>> Stores;
    } cases[] = {
        {"part=max31850 temperature=-120.5 cold-junction=21.25", true, TReadingCause::None,
         {{"Kiln", -120.5f}, {"Kiln.Cold", 21.25f}}},
        {"part=max31850 temperature=1250.75 cold-junction=-3.0625", false, TReadingCause::None, {{"Kiln", 1250.75f}}},
        {"part=max31850 fault=open-circuit", true, TReadingCause::SensorFault, {}},
        {"part=max31850 fault=short-vdd", true, TReadingCause::SensorFault, {}},
        // A DS1825 has no cold junction: the second slot's variable gets nothing.
        {"temperature=-3.25 address=5", true, TReadingCause::None, {{"Kiln", -3.25f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Properties);
        TSimBus bus(SimDeviceLine(0x3B, Serial, c.Properties));
        TRecordingVariables variables;
        char first[] = "Kiln";
        char second[] = "Kiln.Cold";
        TOneWireConfig config = ConfigFor(0x3B, SimRomText(0x3B, Serial), first);
        if (c.SecondVariable) config.Variable2 = second;
        {
            TReaderThread reader(config, &variables);
            WaitUntilFinished(reader);
            EXPECT_TRUE(reader.Success());
            EXPECT_EQ(reader.Report().Cause, c.Cause) << reader.Report().Text();
            // The part by its scratchpad; the family's name when no reading came.
            const bool ds1825 = std::string_view(c.Properties).find("max31850") == std::string_view::npos;
            EXPECT_EQ(reader.Model(), ds1825 ? "DS1825" : "MAX31850");
        }
        const auto stores = variables.Stores();
        ASSERT_EQ(stores.size(), c.Stores.size());
        for (size_t i = 0; i < stores.size(); ++i) {
            EXPECT_EQ(stores[i].Id, c.Stores[i].first);
            EXPECT_FLOAT_EQ(stores[i].Value, c.Stores[i].second);
        }
    }
}

TEST(ReaderThread, AFamilyWithoutAReaderMakesNoDriverCallAtAll)
{
    TSimBus bus(SimDeviceLine(0x01, Serial, ""));
    TRecordingVariables variables;
    char name[] = "Attic";
    {
        TReaderThread reader(ConfigFor(0x01, SimRomText(0x01, Serial), name), &variables);
        WaitUntilFinished(reader);
        EXPECT_TRUE(reader.Success());
    }
    EXPECT_TRUE(variables.Stores().empty());
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, 0);
    EXPECT_EQ(counts.Ended, 0);
}

TEST(ReaderThread, NullVariable1DropsTheReadingEmptyOneStoresUnderTheEmptyName)
{
    TVirtualBusTime time; // about the outcome, not the timing
    TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5"));
    TRecordingVariables dropped;
    TRecordingVariables stored;
    char empty[] = "";
    {
        // Both read the same device one after the other; the bus is not shared at once.
        TReaderThread first(ConfigFor(0x28, SimRomText(0x28, Serial), nullptr), &dropped);
        WaitUntilFinished(first);
        EXPECT_TRUE(first.Success());
        TReaderThread second(ConfigFor(0x28, SimRomText(0x28, Serial), empty), &stored);
        WaitUntilFinished(second);
        EXPECT_TRUE(second.Success());
    }
    EXPECT_TRUE(dropped.Stores().empty());
    const auto stores = stored.Stores();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].Id, "");
    EXPECT_FLOAT_EQ(stores[0].Value, 21.5f);
    // The null one read the sensor all the same.
    EXPECT_EQ(bus.SessionCounts().Ended, 4);
}

TEST(ReaderThread, AnErrorRaisedInTheBodyClearsSuccessAndStillEndsRunning)
{
    TVirtualBusTime time; // about the outcome, not the timing
    TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5"));
    TRecordingVariables variables;
    variables.ThrowOnStore = true;
    char name[] = "Garden";
    TReaderThread reader(ConfigFor(0x28, SimRomText(0x28, Serial), name), &variables);
    WaitUntilFinished(reader);
    EXPECT_FALSE(reader.Success());
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Ended, counts.Started);
}

TEST(ReaderThread, ASensorThatDoesNotAnswerRightIsSilent)
{
    TVirtualBusTime time; // about the outcome, not the timing
    const struct {
        const char* Name;
        const char* Properties;
    } cases[] = {
        {"device absent", "temperature=21.5 present=no"},
        {"corrupted scratchpad", "temperature=21.5 fault=crc"},
        {"conversion never done", "temperature=21.5 fault=no-conversion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBus bus(SimDeviceLine(0x28, Serial, c.Properties));
        TRecordingVariables variables;
        char name[] = "Garden";
        {
            TReaderThread reader(ConfigFor(0x28, SimRomText(0x28, Serial), name), &variables);
            WaitUntilFinished(reader);
            EXPECT_TRUE(reader.Success());
        }
        EXPECT_TRUE(variables.Stores().empty());
    }
}

// Done comes once, from the worker, when everything the reading did is visible: Running is false
// and the value is stored.
TEST(ReaderThread, DoneComesOnceFromTheWorkerAfterTheReadingHasEnded)
{
    TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5"));
    TRecordingVariables variables;
    char name[] = "Garden";
    std::mutex mutex;
    std::condition_variable doneSignal;
    int calls = 0;
    size_t storesThen = 0;
    std::thread::id doneOn;
    {
        TReaderThread reader(ConfigFor(0x28, SimRomText(0x28, Serial), name), &variables, {}, {}, [&] {
            std::lock_guard lock(mutex);
            ++calls;
            storesThen = variables.Stores().size();
            doneOn = std::this_thread::get_id();
            doneSignal.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(doneSignal.wait_for(lock, 30s, [&] { return calls > 0; }));
        EXPECT_FALSE(reader.Running());
        EXPECT_TRUE(reader.Success());
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(storesThen, 1u);
    EXPECT_NE(doneOn, std::this_thread::get_id());
}

TEST(ReaderThread, DestructionWaitsForTheReading)
{
    TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5"));
    TRecordingVariables variables;
    char name[] = "Garden";
    {
        TReaderThread reader(ConfigFor(0x28, SimRomText(0x28, Serial), name), &variables);
    }
    EXPECT_EQ(variables.Stores().size(), 1u);
    EXPECT_EQ(variables.References(), 1u);
    const auto counts = bus.SessionCounts();
    EXPECT_EQ(counts.Started, 2);
    EXPECT_EQ(counts.Ended, 2);
}

// While the driver is not bound a reading stores nothing and starts no session; the thread still
// ends as a reading that failed, not as an error.
TEST(ReaderThread, StoresNothingAndStartsNoSessionWhileTheDriverIsNotBound)
{
    TSimBus bus(SimDeviceLine(0x28, Serial, "temperature=21.5"));
    const std::string b20 = SimRomText(0x28, Serial);
    const auto before = bus.SessionCounts();
    iBTMEXPW::Unload();
    ASSERT_FALSE(iBTMEXPW::Loaded());

    TRecordingVariables variables;
    char name[] = "Room.Temperature";
    const TOneWireConfig config = ConfigFor(0x28, b20, name);
    {
        TReaderThread reader(config, &variables);
        WaitUntilFinished(reader);
        EXPECT_TRUE(reader.Success());
    }
    EXPECT_TRUE(variables.Stores().empty());
    const auto after = bus.SessionCounts();
    EXPECT_EQ(after.Started, before.Started);
    EXPECT_EQ(after.Ended, before.Ended);
    ASSERT_TRUE(iBTMEXPW::Load(TestDriverPath())) << iBTMEXPW::LastError();
}

} // namespace
