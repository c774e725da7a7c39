// The store commands, run in-process on a temporary data folder with the test plug-ins.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "HostCli.h"
#include "HistoryTime.h"
#include "HostStore.h"
#include "HostUtil.h"
#include "ModuleKeys.h"
#include "VariableDisplay.h"
#include "ZULDateTime.h"
#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

class HostCli : public ::testing::Test {
protected:
    using Result = CliResult;
    Result run(const std::vector<std::string>& words) { return runCli(folder_.path(), words); }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    TempFolder folder_;
};

TEST_F(HostCli, BuildsATreeAndListsIt)
{
    auto io = run({"add", "TestIO", "USB port"});
    ASSERT_EQ(io.code, 0) << io.err;
    EXPECT_EQ(io.out, "1\n");
    auto dev = run({"add", "testdevice", "Kitchen", "--parent", "1"});
    ASSERT_EQ(dev.code, 0) << dev.err;
    EXPECT_EQ(dev.out, "2\n");
    ASSERT_EQ(run({"add", "{7E57A001-0002-4000-8000-000000000002}", "Hub", "--parent", "1"}).code, 0) << "a module by GUID";
    ASSERT_EQ(run({"connect", "3", "1"}).code, 0);
    ASSERT_EQ(run({"rename", "2", "Kitchen sensor"}).code, 0);

    auto list = run({"instances"});
    ASSERT_EQ(list.code, 0);
    EXPECT_TRUE(has(list.out, "ID     PARENT  MODULE        NAME\n"
                              "1      -       TestIO        USB port\n"
                              "2      1       TestDevice    Kitchen sensor\n"
                              "3      1       TestSplitter  Hub\n"))
        << list.out;

    auto modules = run({"modules"});
    ASSERT_EQ(modules.code, 0);
    EXPECT_TRUE(has(modules.out, "TestDevice")) << modules.out;
    EXPECT_TRUE(has(modules.out, "connects to TestIO"));
    EXPECT_TRUE(has(modules.out, "PickList"));
    EXPECT_TRUE(has(modules.err, "BadInfo.so: invalid module description")) << modules.err;

    ASSERT_EQ(run({"delete", "1"}).code, 0);
    list = run({"instances"});
    EXPECT_FALSE(has(list.out, "USB port"));
    EXPECT_TRUE(has(list.out, "2      -       TestDevice    Kitchen sensor\n")) << "kept, unconnected: " << list.out;
}

TEST_F(HostCli, RefusesWhatTheModulesDoNotAllow)
{
    ASSERT_EQ(run({"add", "TestIO", "Port"}).code, 0);
    ASSERT_EQ(run({"add", "TestDevice", "Sensor", "--parent", "1"}).code, 0);
    struct Case {
        std::vector<std::string> words;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"add", "TestDevice", "Child", "--parent", "2"}, 1, "cannot be connected to an instance of TestDevice"},
        {{"add", "TestDevice", "Loose"}, 1, "a TestDevice instance works only below a parent; give --parent with one of the TestIO or TestSplitter instances 1 (Port)"},
        {{"add", "TestIO", "Port", "--parent", "1"}, 1, "an instance of TestIO cannot be connected to another instance"},
        {{"add", "NoSuchModule", "x"}, 1, "no module \"NoSuchModule\""},
        {{"add", "TestIO"}, 2, "usage: zulkernel add MODULE NAME [--parent ID]"},
        {{"add", "TestIO", "x", "--parent", "0"}, 2, "is no instance ID"},
        {{"delete", "9"}, 1, "there is no instance 9"},
        {{"connect", "1", "1"}, 1, "cannot be connected"},
        {{"get", "1", "Minutes"}, 1, "has no key Settings/Minutes"},
        {{"set", "1", "Minutes", "five", "--integer"}, 2, "\"five\" is no integer"},
        {{"set", "1", "Minutes", "3000000000", "--integer"}, 2, "32-bit integer"},
        {{"add-variable", "Kitchen.Temp", "double"}, 2, "is no variable type"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const Case& c : cases) {
        auto r = run(c.words);
        EXPECT_EQ(r.code, c.code) << c.words[0] << ": " << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
    }
}

TEST_F(HostCli, SettingsKeysReadAndWrite)
{
    ASSERT_EQ(run({"add", "TestIO", "Kitchen"}).code, 0);
    ASSERT_EQ(run({"set", "1", "Serial", "28A1B2C3D4E5F601"}).code, 0);
    ASSERT_EQ(run({"set", "1", "Minutes", "5", "--integer"}).code, 0);
    ASSERT_EQ(run({"set", "1", "Minutes", "10"}).code, 0) << "keeps the key's kind";
    ASSERT_EQ(run({"set", "1", "Enabled", "yes", "--boolean", "--path", "Extra/Flags"}).code, 0);
    EXPECT_EQ(run({"get", "1", "Minutes"}).out, "10\n");
    EXPECT_EQ(run({"get", "1", "Enabled", "--path", "Extra/Flags"}).out, "true\n");

    auto all = run({"settings", "1"});
    ASSERT_EQ(all.code, 0);
    EXPECT_TRUE(has(all.out, "Settings    Serial          string    28A1B2C3D4E5F601\n")) << all.out;
    EXPECT_TRUE(has(all.out, "Settings    Minutes         integer   10\n")) << all.out;
    EXPECT_TRUE(has(all.out, "Extra/Flags Enabled         boolean   true\n")) << all.out;

    ASSERT_EQ(run({"unset", "1", "Minutes"}).code, 0);
    EXPECT_EQ(run({"get", "1", "Minutes"}).code, 1);
}

TEST_F(HostCli, VariablesListAndAdd)
{
    EXPECT_TRUE(has(run({"variables"}).out, "no variables yet"));
    ASSERT_EQ(run({"add-variable", "Kitchen.Temp", "float"}).code, 0);
    ASSERT_EQ(run({"add-variable", "Door", "Boolean"}).code, 0);
    EXPECT_EQ(run({"add-variable", "kitchen.temp", "integer"}).code, 1);
    auto list = run({"variables"});
    EXPECT_TRUE(has(list.out, "Door          boolean   never set")) << list.out;
    EXPECT_TRUE(has(list.out, "Kitchen.Temp  float     never set")) << list.out;
    ASSERT_EQ(run({"delete-variable", "Door"}).code, 0);
    EXPECT_FALSE(has(run({"variables"}).out, "Door"));
}

// A value older than its sensor's declared period (and a reading's slack) is stale: no reading
// came when one was due, as after the host was stopped. A variable no sensor reads on a timer
// never is.
TEST_F(HostCli, AValueOlderThanItsSensorsPeriodIsStale)
{
    ASSERT_EQ(run({"add", "TestIO", "Kitchen"}).code, 0);
    for (const char* v : {"Kitchen.Temp", "Loose.Temp"}) ASSERT_EQ(run({"add-variable", v, "float"}).code, 0);
    const struct {
        double age; // seconds
        bool stale;
    } cases[] = {{30, false}, {60 + zulhost::kStaleSlackSeconds - 5, false}, {200, true}};
    for (const auto& c : cases) {
        {
            auto store = zulhost::HostStore::open(folder_.path() + "/zulkernel.db");
            using zulhost::SettingValue;
            ASSERT_TRUE(store->writeSetting(1, "Declared/Device", "Period", SettingValue::ofInteger(60)));
            ASSERT_TRUE(store->writeSetting(1, "Declared/Units", "Kitchen.Temp", SettingValue::ofString("\xC2\xB0" "C")));
            zulhost::VariableValue value;
            value.real = 21.5;
            for (const char* v : {"Kitchen.Temp", "Loose.Temp"})
                ASSERT_TRUE(store->setVariable(v, VAR_TYPE_FLOAT, value, ZULNow() - c.age / 86400));
        }
        const std::string out = run({"variables"}).out;
        SCOPED_TRACE(c.age);
        EXPECT_EQ(has(out, "(stale)"), c.stale) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '('), c.stale ? 1 : 0) << "only the sensor's variable: " << out;
    }
}

TEST_F(HostCli, VariablesShowTheirUnitAndAgeAndStatusTheHealthOfEachSensor)
{
    ASSERT_EQ(run({"add", "TestIO", "Kitchen"}).code, 0);
    ASSERT_EQ(run({"add", "TestIO", "Cellar"}).code, 0);
    ASSERT_EQ(run({"add-variable", "Kitchen.Temp", "float"}).code, 0);
    EXPECT_TRUE(has(run({"status"}).out, "no instance has kept its health yet")) << run({"status"}).out;
    {
        // As a sensor leaves them: its unit and its health in its declaration (the unit in the
        // path of stores made before the declarations).
        auto store = zulhost::HostStore::open(folder_.path() + "/zulkernel.db");
        using zulhost::SettingValue;
        zulhost::VariableValue value;
        value.real = 21.5;
        ASSERT_TRUE(store->setVariable("Kitchen.Temp", VAR_TYPE_FLOAT, value, ZULNow() - 90.0 / 86400));
        ASSERT_TRUE(store->writeSetting(1, "Units", "kitchen.temp", SettingValue::ofString("\xC2\xB0" "C")));
        const char* health = "Declared/Health";
        ASSERT_TRUE(store->writeSetting(1, "Declared/Device", "Rom", SettingValue::ofString("840000045A1B2C28")));
        ASSERT_TRUE(store->writeSetting(1, "Declared/Device", "Model", SettingValue::ofString("DS18B20")));
        ASSERT_TRUE(store->writeSetting(1, health, "State", SettingValue::ofString("ok")));
        ASSERT_TRUE(store->writeSetting(1, health, "LastGood", SettingValue::ofDateTime(ZULNow() - 90.0 / 86400)));
        ASSERT_TRUE(store->writeSetting(1, health, "Failures", SettingValue::ofInteger(0)));
        ASSERT_TRUE(store->writeSetting(1, health, "CrcErrors", SettingValue::ofInteger(1)));
        ASSERT_TRUE(store->writeSetting(1, health, "Retries", SettingValue::ofInteger(1)));
        ASSERT_TRUE(store->writeSetting(2, health, "State", SettingValue::ofString("failing")));
        ASSERT_TRUE(store->writeSetting(2, health, "Failures", SettingValue::ofInteger(3)));
        ASSERT_TRUE(store->writeSetting(2, health, "LastCause", SettingValue::ofString("device not found (not on the bus)")));
        ASSERT_TRUE(store->writeSetting(1, "Declared/Alarm", "State", SettingValue::ofString("high")));
    }
    const auto list = run({"variables"});
    EXPECT_TRUE(has(list.out, "Kitchen.Temp  float     21.5 \xC2\xB0" "C")) << list.out;
    EXPECT_TRUE(has(list.out, " 1 min\n")) << list.out;

    const auto status = run({"status"});
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_TRUE(has(status.out, "Kitchen")) << status.out;
    EXPECT_TRUE(has(status.out, "28-0000045a1b2c DS18B20")) << status.out; // the device as peer tools name it
    EXPECT_TRUE(has(status.out, "ok")) << status.out;
    EXPECT_TRUE(has(status.out, "failing")) << status.out;
    EXPECT_TRUE(has(status.out, "device not found (not on the bus)")) << status.out;
    EXPECT_TRUE(has(status.out, "never")) << status.out;
    // The ALARM column: the declared alarm, "-" for none.
    EXPECT_TRUE(has(status.out, "STATE           ALARM  LAST GOOD")) << status.out;
    EXPECT_TRUE(has(status.out, "ok              high   ")) << status.out;
    EXPECT_TRUE(has(status.out, "failing         -      never")) << status.out;
}

TEST(VariableDisplay, AgeTextsByTheSpanTheyCover)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0 s"}, {59.4, "59 s"}, {59.6, "1 min"}, {60, "1 min"}, {3599, "59 min"}, {3600 + 240, "1 h 4 min"},
                 {2 * 86400 + 3 * 3600, "2 d 3 h"}, {-30, "0 s"}};
    zulhost::StoredVariable v;
    v.isSet = true;
    v.changed = 46000.5;
    for (const auto& c : cases) EXPECT_EQ(zulhost::variableAgeText(v, v.changed + c.seconds / 86400), c.text) << c.seconds;
    v.isSet = false;
    EXPECT_EQ(zulhost::variableAgeText(v, v.changed), "");
    EXPECT_EQ(zulhost::variableDisplayText(v, "\xC2\xB0" "C"), "never set");
}

TEST_F(HostCli, ChangesAreRefusedWhileAHostRunsOnTheFolderButListingWorks)
{
    ASSERT_EQ(run({"add", "TestIO", "Port"}).code, 0);
    DataFolderLock host(folder_.path());
    ASSERT_TRUE(host.held());
    auto r = run({"add", "TestIO", "Second"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "a zulkernel host is running on the data folder")) << r.err;
    EXPECT_EQ(run({"instances"}).code, 0);
}

// TestSplitter declares its keys (TestSplitter.keys beside its library): set refuses a key it
// does not read and a value it cannot use, with exit 1 and the value before kept; TestDevice
// declares none.
TEST_F(HostCli, SetChecksTheKeysAModuleDeclares)
{
    ASSERT_EQ(run({"add", "TestIO", "Port"}).code, 0);
    ASSERT_EQ(run({"add", "TestSplitter", "Hub", "--parent", "1"}).code, 0);
    ASSERT_EQ(run({"add-variable", "Hall.Temp", "float"}).code, 0);
    struct Case {
        std::vector<std::string> words;
        int code;
        const char* message; // part of stderr; empty: nothing on stderr
        const char* stored;  // what "get" reads back afterwards; null: what it read before
    };
    const Case cases[] = {
        {{"Serial", "00AF"}, 0, "", "00AF"},
        {{"Serial", "NOTHEX"}, 1, "TestSplitter cannot use Serial NOTHEX: it takes four hex digits; nothing is stored", nullptr},
        {{"Family", "0x28"}, 0, "", "40"},
        {{"family", "99"}, 1, "TestSplitter cannot use Family 99: it uses 0x10 or 0x28", nullptr},
        {{"Minutes", "-5"}, 1, "cannot use Minutes -5: it takes 0 to 60", nullptr},
        {{"Minutes", "0x3C"}, 0, "", "60"},
        {{"Target", "hall.temp"}, 0, "", "hall.temp"},
        {{"Target", "Hall.Tmp"}, 1, "there is no variable \"Hall.Tmp\"", nullptr},
        {{"Target", ""}, 0, "", ""},
        {{"Label", "anything at all"}, 0, "", "anything at all"},
        {{"Device", "840000045a1b2c28"}, 0, "", "840000045A1B2C28"},
        {{"Device", "28-0000045a1b2c"}, 0, "", "840000045A1B2C28"},
        {{"Device", "28.2C1B5A040000"}, 0, "", "840000045A1B2C28"},
        {{"Device", "840000045A1B2C2"}, 1, "cannot use Device 840000045A1B2C2: '840000045A1B2C2' is no ROM id", nullptr},
        {{"Device", "84000004 5A1B2C2"}, 1, "is no ROM id", nullptr},
        {{"Device", "850000045A1B2C28"}, 1, "its CRC holds in neither order; accepted: 840000045A1B2C28", nullptr},
        {{"Device", ""}, 0, "", ""},
        {{"Minutes", "7", "--string"}, 1, "it reads it as integer, so a string value is not read at all", nullptr},
        {{"Flag", "on", "--path", "extra path"}, 0, "", "true"},
        {{"Minutse", "5"}, 1, "TestSplitter reads no key Settings/Minutse; its keys under Settings are Serial, Family, Minutes, Target, Label, Device", nullptr},
        {{"Flag", "on"}, 1, "reads no key Settings/Flag", nullptr},
        {{"Minutes", "five"}, 2, "\"five\" is no integer (decimal, or hex as 0x28)", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"set", "2"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<std::string> get = {"get", "2", c.words[0]};
        if (c.words.size() > 3 && c.words[2] == "--path") get.insert(get.end(), {"--path", c.words[3]});
        const std::string before = run(get).out;
        auto r = run(words);
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (*c.message) EXPECT_TRUE(has(r.err, c.message)) << r.err;
        else EXPECT_EQ(r.err, "");
        EXPECT_EQ(run(get).out, c.stored ? std::string(c.stored) + "\n" : before);
    }
    // A module without a keys file takes any key, of any kind.
    auto loose = run({"set", "1", "Whatever", "0x10", "--integer"});
    EXPECT_EQ(loose.code, 0);
    EXPECT_EQ(loose.err, "");
    EXPECT_EQ(run({"get", "1", "Whatever"}).out, "16\n");
}

// A listing command reads only: a mistyped --data is named and left as it is; a data folder
// without a store lists nothing and stays without one.
// The rule rom takes a ROM id in every form users bring and gives the stored text; a value of
// another rule, or a text that is no ROM id, stays as it is.
TEST(ModuleKeysRule, ARomIdInAnyFormIsStoredAsTheSystemsText)
{
    std::string error;
    const auto keys = ModuleKeys::parse("Settings  DeviceID  string  rom\nSettings  Label  string  -\n", error);
    ASSERT_TRUE(keys) << error;
    const ModuleKey* rom = keys->find("Settings", "DeviceID");
    const ModuleKey* label = keys->find("Settings", "Label");
    ASSERT_TRUE(rom && label);
    const struct {
        const ModuleKey* Key;
        const char* Text;
        const char* Stored;
        bool Problem;
    } cases[] = {
        {rom, "840000045a1b2c28", "840000045A1B2C28", false},
        {rom, "282C1B5A04000084", "840000045A1B2C28", false},
        {rom, "28.2C1B5A040000", "840000045A1B2C28", false},
        {rom, "28-0000045a1b2c", "840000045A1B2C28", false},
        {rom, "", "", false},
        {rom, "850000045A1B2C28", "850000045A1B2C28", true},
        {rom, "28-0000045a1b", "28-0000045a1b", true},
        {label, "28-0000045a1b2c", "28-0000045a1b2c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        SettingValue value;
        value.text = c.Text;
        EXPECT_EQ(normalizedValue(*c.Key, value).text, c.Stored);
        EXPECT_EQ(valueProblem(*c.Key, value, {[](const std::string&) { return true; }, {}}).has_value(), c.Problem);
    }
}

TEST_F(HostCli, ListingCommandsMakeNoStore)
{
    const std::string mistyped = folder_.file("no-such-folder");
    for (const char* command : {"instances", "variables", "settings", "status", "history", "store"}) {
        HostOptions o;
        o.dataFolder = mistyped;
        o.pluginFolder = testPluginFolder();
        o.command = command;
        if (std::string(command) == "settings") o.arguments = {"1"};
        if (std::string(command) == "history") o.arguments = {"Kitchen.Temp"};
        std::ostringstream out, err;
        EXPECT_EQ(runCommand(o, out, err), 1) << command;
        EXPECT_TRUE(has(err.str(), "there is no data folder " + mistyped + "; check --data")) << err.str();
        EXPECT_FALSE(std::filesystem::exists(mistyped)) << command;
    }
    EXPECT_TRUE(has(run({"instances"}).out, "no instances yet"));
    EXPECT_EQ(run({"settings", "1"}).err, "zulkernel settings: there is no instance 1\n");
    EXPECT_FALSE(std::filesystem::exists(folder_.file("zulkernel.db")));
    EXPECT_EQ(run({"modules"}).code, 0);
}

// A data folder that cannot be made says why.
TEST_F(HostCli, AFolderThatCannotBeMadeSaysWhy)
{
    { std::ofstream(folder_.file("a-file")) << "x"; }
    const std::string under = folder_.file("a-file") + "/data";
    const CliResult r = runCli(under, {"add-variable", "Kitchen.Temp", "float"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "zulkernel add-variable: cannot make the data folder " + under + ": Not a directory\n");
}

// The columns of `variables` line up by characters ("°C" is two), and its times are those of every
// command: ISO 8601, local time with milliseconds and the offset, read back to the same instant.
TEST_F(HostCli, VariablesLineUpByCharactersWithTimesInTheOneFormat)
{
    ASSERT_EQ(run({"add", "TestIO", "Kitchen"}).code, 0);
    const double changed = ZULNow() - 30.0 / 86400;
    {
        auto store = zulhost::HostStore::open(folder_.path() + "/zulkernel.db");
        zulhost::VariableValue value;
        for (const char* id : {"Kitchen.Temp", "Door.Count"}) {
            ASSERT_TRUE(store->createVariable(id, std::string(id) == "Door.Count" ? VAR_TYPE_INTEGER : VAR_TYPE_FLOAT, changed));
            value.real = 21.5;
            value.integer = 5;
            ASSERT_TRUE(store->setVariable(id, std::string(id) == "Door.Count" ? VAR_TYPE_INTEGER : VAR_TYPE_FLOAT, value, changed));
        }
        ASSERT_TRUE(store->writeSetting(1, "Declared/Units", "Kitchen.Temp", SettingValue::ofString("\xC2\xB0" "C")));
    }
    const std::string time = ZULTimeStampText(changed).toStdString();
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))"))) << time;
    const auto back = parseHistoryTime(time, 0);
    ASSERT_TRUE(back);
    EXPECT_NEAR(double(*back), double(ZULDateTimeToQt(changed).toMSecsSinceEpoch()), 1.0);

    const auto list = run({"variables"});
    std::istringstream lines(list.out);
    std::string line;
    std::vector<size_t> columns; // the character where CHANGED starts, per line
    while (std::getline(lines, line)) {
        const size_t at = line.find(line.starts_with("IDENTIFIER") ? "CHANGED" : time);
        ASSERT_NE(at, std::string::npos) << list.out;
        columns.push_back(textWidth(line.substr(0, at)));
    }
    ASSERT_EQ(columns.size(), 3u) << list.out;
    EXPECT_EQ(columns[1], columns[0]) << list.out;
    EXPECT_EQ(columns[2], columns[0]) << list.out;
    EXPECT_TRUE(has(list.out, "21.5 \xC2\xB0" "C")) << list.out;
}

TEST_F(HostCli, TheWholeStoreIsCheckedOnDemandNotByEveryCommand)
{
    EXPECT_EQ(run({"add", "TestIO", "Port"}).code, 0);
    Result sound = run({"store", "--check"});
    EXPECT_EQ(sound.code, 0) << sound.err;
    EXPECT_EQ(sound.out, "the database " + folder_.file("zulkernel.db") + " is sound (SQLite's quick_check: ok)\n");

    TempFolder damagedFolder;
    makeStoreDamagedInside(damagedFolder.file("zulkernel.db"));
    EXPECT_EQ(runCli(damagedFolder.path(), {"instances"}).code, 0);
    Result damaged = runCli(damagedFolder.path(), {"store", "--check"});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_TRUE(has(damaged.err, "is damaged (")) << damaged.err;
    EXPECT_TRUE(has(damaged.err, "restore it from a backup")) << damaged.err;
}

TEST_F(HostCli, KernelUsesWhatTheCommandsStored)
{
    TestPlugins plugins;
    ASSERT_EQ(run({"add", "TestIO", "Port"}).code, 0);
    ASSERT_EQ(run({"set", "1", "Saved", "41", "--integer"}).code, 0);
    {
        HostKernel kernel(testConfig(folder_.path()));
        kernel.start();
        ASSERT_TRUE(kernel.instance(1));
        EXPECT_EQ(kernel.instance(1)->name, "Port");
    }
    // The instance loaded 41 and saved one more when the kernel let it go.
    EXPECT_EQ(run({"get", "1", "Saved"}).out, "42\n");
}

TEST(HostOptions, GlobalOptionsAnywhereAndTheRestForTheCommand)
{
    const char* argv[] = {"zulkernel", "--data", "/tmp/d", "get", "3", "Minutes", "--path", "A/B", "--plugins=/p"};
    std::string error;
    auto o = parseOptions(9, const_cast<char**>(argv), error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->dataFolder, "/tmp/d");
    EXPECT_EQ(o->pluginFolder, "/p");
    EXPECT_EQ(o->command, "get");
    EXPECT_EQ(o->arguments, (std::vector<std::string>{"3", "Minutes", "--path", "A/B"}));

    const char* bad[] = {"zulkernel", "--frobnicate"};
    EXPECT_FALSE(parseOptions(2, const_cast<char**>(bad), error));
    EXPECT_EQ(error, "unknown option --frobnicate");
    const char* missing[] = {"zulkernel", "--data"};
    EXPECT_FALSE(parseOptions(2, const_cast<char**>(missing), error));
    const char* help[] = {"zulkernel", "help"};
    EXPECT_TRUE(parseOptions(2, const_cast<char**>(help), error)->help);
}

// The folders as every message shows them: absolute, without "." or ".." steps.
TEST(HostOptions, FoldersAreShownCanonical)
{
    const std::string cwd = std::filesystem::current_path().string();
    const struct {
        const char* given;
        std::string shown;
    } cases[] = {
        {"/srv/zul/../data/", "/srv/data"}, {"/srv/./data", "/srv/data"}, {"data/../other", cwd + "/other"},
        {"./data", cwd + "/data"},
    };
    for (const auto& c : cases) {
        HostOptions o;
        o.dataFolder = c.given;
        o.pluginFolder = c.given;
        resolveFolders(o);
        EXPECT_EQ(o.dataFolder, c.shown) << c.given;
        EXPECT_EQ(o.pluginFolder, c.shown) << c.given;
    }
    const char* version[] = {"zulkernel", "--version"};
    std::string error;
    EXPECT_TRUE(parseOptions(2, const_cast<char**>(version), error)->version);
}

TEST(HostOptions, DataFolderFollowsXdg)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(defaultDataFolder(), "/srv/data/zulkernel");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(defaultDataFolder(), std::string(std::getenv("HOME")) + "/.local/share/zulkernel");
    if (saved) ::setenv("XDG_DATA_HOME", keep.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace zulhost::test
