// The adapter table: every row's kind round-trips through a port text, the messages list the
// kinds of the table the driver runs with, and the driver runs a test-only adapter kind from its
// row alone: the factory gets the port's address and the driver's clock, simulator control is
// the adapter's capability, and the sim row runs its bus on the clock the driver was given.
#include "adapters.h"
#include "core/LastError.h"
#include "core/Rom.h"
#include "driver/Driver.h"
#include "driver/PortConfig.h"
#include "ibfs32.h"
#include "sim/SimClock.h"
#include "tmex_ext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

namespace tmex {
namespace {

using namespace std::chrono_literals;

// What the test factories saw and what their adapters were told.
struct Calls {
    std::vector<std::string> addresses;
    const Clock* clock = nullptr;
    std::vector<std::string> sets; // "target key value"
};
Calls calls;

// A line that reads back what the master writes: no device, no short.
class LoopAdapter : public BusMaster {
public:
    explicit LoopAdapter(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    ResetResult reset() override { return ResetResult::NoPresence; }
    std::optional<bool> touchBit(bool bit, bool) override { return bit; }
    bool setStrongPullup(bool) override { return true; }

private:
    std::string name_;
};

// The same line with the simulator control capability, which refuses the value "never".
class KnobAdapter final : public LoopAdapter, public SimControl {
public:
    using LoopAdapter::LoopAdapter;
    SimControl* simControl() override { return this; }
    std::string set(std::string_view target, std::string_view key, std::string_view value) override
    {
        if (value == "never")
            return "refused";
        calls.sets.push_back(std::string(target) + " " + std::string(key) + " " + std::string(value));
        return "";
    }
};

std::unique_ptr<BusMaster> makeLoop(const std::string& address, const AdapterContext& context,
                                    std::string& error)
{
    calls.addresses.push_back(address);
    calls.clock = context.clock.get();
    if (address == "/broken") {
        error = "cannot loop " + address;
        return nullptr;
    }
    return std::make_unique<LoopAdapter>("loop:" + address);
}

std::unique_ptr<BusMaster> makeKnob(const std::string& address, const AdapterContext&, std::string&)
{
    return std::make_unique<KnobAdapter>("knob:" + address);
}

// The table of libibfs32.so with two test-only kinds after its rows.
std::vector<AdapterKind> testTable()
{
    std::vector<AdapterKind> table(adapterTable().begin(), adapterTable().end());
    table.push_back({"loop", 42, "NAME", "loop name", &makeLoop});
    table.push_back({"knob", 43, "NAME", "knob name", &makeKnob});
    return table;
}

class TmexAdapterTableDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No port configuration: only ports added at run time.
        ::unsetenv("TMEX_PORTS");
        ::setenv("XDG_CONFIG_HOME", "/nonexistent/tmex-adapter-table-test", 1);
        calls = Calls{};
    }

    int16_t add(const std::string& text, int16_t* type = nullptr)
    {
        int16_t number = 0;
        int16_t portType = 0;
        EXPECT_EQ(driver.addPort(text.c_str(), &number, &portType), 1) << lastError();
        if (type)
            *type = portType;
        return number;
    }

    std::vector<AdapterKind> table = testTable();
    std::shared_ptr<ManualSimClock> clock = std::make_shared<ManualSimClock>();
    Driver driver{clock, table};
};

TEST(TmexAdapterTable, EveryRowRoundTripsThroughItsPortText)
{
    std::set<std::string_view> names;
    std::set<int16_t> types;
    for (const AdapterKind& row : adapterTable()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(row.name).second) << "a kind named twice";
        EXPECT_TRUE(types.insert(row.portType).second) << "a port type given twice";
        EXPECT_NE(row.make, nullptr);

        std::string error;
        std::string text = std::string(row.name) + ":/opt/onewire/x";
        if (row.addressIsName) {
            // A name stays as written: no folder makes it another port.
            auto name = parsePortAddress(std::string(row.name) + ":w1_bus_master1", "/etc", adapterTable(), error);
            ASSERT_TRUE(name) << error;
            EXPECT_EQ(name->text(), std::string(row.name) + ":w1_bus_master1");
            continue;
        }
        auto absolute = parsePortAddress(text, "/etc", adapterTable(), error);
        ASSERT_TRUE(absolute) << error;
        EXPECT_EQ(absolute->kind, &row);
        EXPECT_EQ(absolute->text(), text);

        auto relative = parsePortAddress(" " + std::string(row.name) + ": buses/../x ", "/opt/onewire",
                                         adapterTable(), error);
        ASSERT_TRUE(relative) << error;
        EXPECT_EQ(*relative, *absolute);

        EXPECT_FALSE(parsePortAddress(std::string(row.name) + ":", "/", adapterTable(), error));
        EXPECT_EQ(error, "port '" + std::string(row.name) + ":' names no " + std::string(row.addressNoun));
    }
    EXPECT_EQ(names, (std::set<std::string_view>{"sim", "ds2480b", "w1"}));
}

TEST(TmexAdapterTable, MessagesListTheKindsOfTheTable)
{
    std::string error;
    EXPECT_FALSE(parsePortAddress("usb:/dev/x", "/", adapterTable(), error));
    EXPECT_EQ(error, "unknown port kind 'usb' (sim, ds2480b or w1)");
    EXPECT_FALSE(parsePortAddress("/dev/x", "/", adapterTable(), error));
    EXPECT_EQ(error, "bad port '/dev/x' (sim:FILE, ds2480b:DEVICE or w1:MASTER)");

    std::vector<AdapterKind> table = testTable();
    EXPECT_FALSE(parsePortAddress("usb:/dev/x", "/", table, error));
    EXPECT_EQ(error, "unknown port kind 'usb' (sim, ds2480b, w1, loop or knob)");
    EXPECT_FALSE(parsePortAddress("/dev/x", "/", table, error));
    EXPECT_EQ(error, "bad port '/dev/x' (sim:FILE, ds2480b:DEVICE, w1:MASTER, loop:NAME or knob:NAME)");

    auto config = parsePortConfig("default = 2\nport 1 = sim:a.txt\nport 2 = loop:wire\n", "p.conf",
                                  "/etc", table, error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->ports.at(2).kind, &table[table.size() - 2]);
    EXPECT_EQ(config->ports.at(2).text(), "loop:/etc/wire");
    EXPECT_FALSE(parsePortConfig("port 1 = loop:wire\n", "p.conf", "/etc", adapterTable(), error));
    EXPECT_EQ(error, "p.conf:1: unknown port kind 'loop' (sim, ds2480b or w1)");
}

TEST_F(TmexAdapterTableDriver, RunsATestOnlyKindFromItsRow)
{
    int16_t type = 0;
    int16_t port = add("loop:/wire", &type);
    EXPECT_EQ(port, 16);
    EXPECT_EQ(type, 42);
    EXPECT_EQ(calls.addresses.size(), 0u) << "an adapter is made at its port's first use";

    EXPECT_EQ(driver.startSession(port, 1), 0);
    EXPECT_STREQ(lastError(), "port 16 (loop:/wire) is a loop port of type 42, not type 1");

    int32_t session = driver.startSession(port, 42);
    ASSERT_GT(session, 0) << lastError();
    EXPECT_EQ(calls.addresses, std::vector<std::string>{"/wire"});
    EXPECT_EQ(calls.clock, clock.get());
    EXPECT_EQ(driver.setup(session), TMEXT_SETUP_OK);
    EXPECT_EQ(driver.touchByte(session, 0xA5), 0xA5);
    std::vector<uint8_t> state(TMEX_STATE_SIZE);
    EXPECT_EQ(driver.first(session, state.data()), 0) << "nobody on the line";

    EXPECT_EQ(driver.simSet(port, "", "short", "yes"), 0);
    EXPECT_STREQ(lastError(), "port 16 (loop:/wire) is not a simulated bus");
    EXPECT_EQ(driver.endSession(session), 1);
    EXPECT_EQ(calls.addresses.size(), 1u) << "the adapter is kept across sessions";

    int16_t broken = add("loop:/broken");
    EXPECT_EQ(driver.startSession(broken, 0), 0);
    EXPECT_STREQ(lastError(), "cannot loop /broken");
}

TEST_F(TmexAdapterTableDriver, SimulatorControlIsACapabilityOfTheAdapter)
{
    int16_t port = add("knob:/k");
    EXPECT_EQ(driver.simSet(port, "bus", "short", "yes"), 1) << lastError();
    EXPECT_EQ(driver.simSet(port, nullptr, "fault", "crc"), 1) << lastError();
    EXPECT_EQ(calls.sets, (std::vector<std::string>{"bus short yes", " fault crc"}));
    EXPECT_EQ(driver.simSet(port, "bus", "short", "never"), 0);
    EXPECT_STREQ(lastError(), "knob:/k: refused");
}

TEST_F(TmexAdapterTableDriver, TheSimRowRunsItsBusOnTheDriversClock)
{
    int16_t type = 0;
    int16_t port = add(std::string("sim:") + TMEX_DEMO_BUS, &type);
    EXPECT_EQ(type, TMEXT_PORT_TYPE_SIM);
    int32_t session = driver.startSession(port, TMEXT_PORT_TYPE_SIM);
    ASSERT_GT(session, 0) << lastError();

    // Convert T on the living room's DS18B20 (externally powered): its read slots give 0 until
    // the conversion is over, and only the driver's manual clock can end it.
    Rom living = *parseRomText("28 0000045A1B2C");
    int16_t romWords[8];
    for (int i = 0; i < 8; ++i)
        romWords[i] = living[i];
    std::vector<uint8_t> state(TMEX_STATE_SIZE);
    ASSERT_EQ(driver.rom(session, state.data(), romWords), 1) << lastError();
    ASSERT_EQ(driver.access(session, state.data()), 1) << lastError();
    ASSERT_EQ(driver.touchByte(session, 0x44), 0x44);
    EXPECT_EQ(driver.touchBit(session, 1), 0);
    EXPECT_EQ(driver.touchBit(session, 1), 0);
    clock->advance(750ms);
    EXPECT_EQ(driver.touchBit(session, 1), 1);

    EXPECT_EQ(driver.simSet(port, "28 0000045A1B2C", "temperature", "200"), 0);
    EXPECT_EQ(lastError(), "sim:" + std::filesystem::path(TMEX_DEMO_BUS).lexically_normal().string()
                               + ": bad temperature '200' (a number from -55 to 125)");
    EXPECT_EQ(driver.simSet(port, "28 0000045A1B2C", "temperature", "20"), 1) << lastError();
    EXPECT_EQ(driver.endSession(session), 1);
}

} // namespace
} // namespace tmex
