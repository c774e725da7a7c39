// What the host publishes, without a broker: which instances count as sensors (by their
// declarations alone: their private keys here have names the host does not know), the
// discovery configs Home Assistant reads, the state texts, and the settings with the command
// that sets them.
#include <set>
#include <sstream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "HostCli.h"
#include "HostOptions.h"
#include "HostStore.h"
#include "HostTestSupport.h"
#include "MqttDiscovery.h"
#include "MqttSettings.h"
#include "MqttTopic.h"

namespace zulhost::test {
namespace {

constexpr ZULGUID kBusModule = {0x7E57A001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr ZULGUID kSensorModule = {0x7E57A001, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

class MqttStore : public ::testing::Test {
protected:
    void SetUp() override { store_ = HostStore::open(folder_.file("zulkernel.db")); }

    // A sensor as its declaration shows it; its private keys have names the host does not know.
    uint16_t sensor(const std::string& name, uint16_t parent, const std::string& rom, const std::string& variable,
                    bool makeVariable = true)
    {
        const uint16_t id = store_->allocateId({});
        EXPECT_TRUE(store_->insertInstance({id, kSensorModule, name, parent}));
        store_->writeSetting(id, "Settings", "Serial", SettingValue::ofString(rom));
        store_->writeSetting(id, "Settings", "Target", SettingValue::ofString(variable));
        if (!rom.empty()) declareSensor(storeWriter(*store_, id), {rom, parent, variable});
        if (!variable.empty() && makeVariable && !store_->variable(variable))
            store_->createVariable(variable, VAR_TYPE_FLOAT, 0);
        return id;
    }
    uint16_t bus(const std::string& name)
    {
        const uint16_t id = store_->allocateId({});
        EXPECT_TRUE(store_->insertInstance({id, kBusModule, name, 0}));
        return id;
    }
    std::vector<MqttSensor> sensors()
    {
        return temperatureSensors(*store_, [](const ZULGUID& g) { return g == kBusModule ? "TMEX" : "OneWire"; });
    }

    TempFolder folder_;
    std::unique_ptr<HostStore> store_;
};

QJsonObject parse(const std::string& payload)
{
    QJsonParseError error{};
    auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << payload;
    return doc.object();
}

TEST_F(MqttStore, ASensorIsWhatDeclaresADeviceAndAVariableThatExists)
{
    const uint16_t b = bus("Cellar bus");
    sensor("Kitchen", b, "840000045a1b2c28", "Kitchen.Temp"); // lower-case ROM: still a ROM
    sensor("No ROM", b, "", "NoRom.Temp");
    sensor("Bad ROM", b, "84000004", "BadRom.Temp");
    sensor("No variable", b, "5A0000045A1B2C28", "");
    sensor("No such variable", b, "6A0000045A1B2C28", "Gone.Temp", false);
    const uint16_t loose = sensor("Loose", 0, "7A0000045A1B2C28", "Loose.Temp");
    store_->deleteSetting(loose, "Declared/Kinds", "Loose.Temp");
    store_->writeSetting(loose, "Declared/Kinds", "loose.temp", SettingValue::ofString("temperature")); // other case
    // A store from before the declarations: only the units.
    const uint16_t old = store_->allocateId({});
    store_->insertInstance({old, kSensorModule, "Old", 0});
    store_->writeSetting(old, "Units", "Old.Temp", SettingValue::ofString("\xC2\xB0" "C"));

    auto found = sensors();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rom(), "840000045A1B2C28");
    ASSERT_EQ(found[0].declared.variables.size(), 1u);
    EXPECT_EQ(found[0].declared.variables[0].identifier, "Kitchen.Temp");
    ASSERT_TRUE(found[0].bus);
    EXPECT_EQ(found[0].bus->id, b);
    EXPECT_EQ(found[0].bus->module, "TMEX");
    ASSERT_EQ(found[1].declared.variables.size(), 1u);
    EXPECT_EQ(found[1].declared.variables[0].identifier, "Loose.Temp"); // as stored
    EXPECT_EQ(found[1].declared.variables[0].unit, "\xC2\xB0" "C");
    EXPECT_FALSE(found[1].bus);
    EXPECT_EQ(declarationOf(*store_, old).variables[0].unit, "\xC2\xB0" "C");
}

TEST_F(MqttStore, ASensorWhoseHealthSaysFailingIsOffline)
{
    const uint16_t kitchen = sensor("Kitchen", 0, "840000045A1B2C28", "Kitchen.Temp");
    const uint16_t hall = sensor("Hall", 0, "9A0000045A1B2C28", "Hall.Temp");
    sensor("Cellar", 0, "AA0000045A1B2C28", "Cellar.Temp"); // no health declared yet: no failure
    store_->writeSetting(kitchen, "Declared/Health", "State", SettingValue::ofString("failing"));
    store_->writeSetting(hall, "declared/health", "state", SettingValue::ofString("ok")); // keys without case
    const MqttTopics topics{"h", "homeassistant"};
    auto found = sensors();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(sensorAvailability(topics, found[0]), (MqttMessage{"h/sensors/840000045A1B2C28/availability", "offline"}));
    EXPECT_EQ(sensorAvailability(topics, found[1]).payload, "online");
    EXPECT_EQ(sensorAvailability(topics, found[2]).payload, "online");
}

TEST_F(MqttStore, DiscoveryMakesASensorPerVariableOnADevicePerInstanceViaItsBus)
{
    const uint16_t b = bus("Cellar bus");
    sensor("Kitchen", b, "840000045A1B2C28", "Kitchen.Temp");
    sensor("Hall", b, "9A0000045A1B2C28", "Hall.Temp");
    const MqttTopics topics{"house/one", "homeassistant"};
    auto messages = discoveryMessages(topics, sensors());
    ASSERT_EQ(messages.size(), 3u); // two sensors, one bus

    EXPECT_EQ(messages[0].topic, "homeassistant/sensor/house_one/840000045A1B2C28_temperature/config");
    const QJsonObject c = parse(messages[0].payload);
    EXPECT_EQ(c["name"].toString(), "Kitchen.Temp");
    EXPECT_EQ(c["state_topic"].toString(), "house/one/variables/Kitchen.Temp");
    EXPECT_EQ(c["unit_of_measurement"].toString(), QString::fromUtf8("\u00B0C"));
    EXPECT_EQ(c["device_class"].toString(), "temperature");
    EXPECT_EQ(c["state_class"].toString(), "measurement");
    // Available only while both the host and the sensor are.
    EXPECT_EQ(c["availability_mode"].toString(), "all");
    const QJsonArray availability = c["availability"].toArray();
    ASSERT_EQ(availability.size(), 2);
    EXPECT_EQ(availability[0].toObject()["topic"].toString(), "house/one/availability");
    EXPECT_EQ(availability[1].toObject()["topic"].toString(), "house/one/sensors/840000045A1B2C28/availability");
    for (const QJsonValue& a : availability) {
        EXPECT_EQ(a.toObject()["payload_available"].toString(), "online");
        EXPECT_EQ(a.toObject()["payload_not_available"].toString(), "offline");
    }
    EXPECT_FALSE(c.contains("availability_topic")); // Home Assistant refuses it beside the list
    EXPECT_EQ(c["expire_after"].toInt(), 2 * 5 * 60 + 60);
    const QJsonObject device = c["device"].toObject();
    EXPECT_EQ(device["identifiers"].toArray().first().toString(), "onewire_840000045A1B2C28");
    EXPECT_EQ(device["name"].toString(), "Kitchen");
    EXPECT_EQ(device["model"].toString(), "DS18B20");
    EXPECT_EQ(device["serial_number"].toString(), "28-0000045a1b2c"); // as the kernel and Home Assistant users know it

    EXPECT_EQ(messages[2].topic, "homeassistant/binary_sensor/house_one/bus_" + std::to_string(b) + "/config");
    const QJsonObject bc = parse(messages[2].payload);
    const QString busId = bc["device"].toObject()["identifiers"].toArray().first().toString();
    EXPECT_EQ(device["via_device"].toString(), busId);
    EXPECT_EQ(bc["device"].toObject()["name"].toString(), "Cellar bus");
    EXPECT_EQ(bc["state_topic"].toString(), "house/one/availability");
    EXPECT_EQ(bc["payload_on"].toString(), "online");
    EXPECT_NE(parse(messages[1].payload)["unique_id"], c["unique_id"]);
}

// A sensor that declares an alarm gets a binary_sensor of class "problem" on its device, whose
// state is ON while the declared alarm runs (high or low); one without stays without.
TEST_F(MqttStore, AnAlarmIsABinarySensorOnTheSensorsDevice)
{
    const uint16_t freezer = sensor("Freezer", 0, "840000045A1B2C28", "Freezer.Temp");
    const uint16_t boiler = sensor("Boiler", 0, "9A0000045A1B2C28", "Boiler.Temp");
    sensor("Hall", 0, "AA0000045A1B2C28", "Hall.Temp");
    store_->writeSetting(freezer, "Declared/Alarm", "State", SettingValue::ofString("high"));
    store_->writeSetting(boiler, "Declared/Alarm", "State", SettingValue::ofString("none"));
    const MqttTopics topics{"h", "homeassistant"};
    auto found = sensors();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(sensorAlarm(topics, found[0]), (MqttMessage{"h/sensors/840000045A1B2C28/alarm", "ON"}));
    EXPECT_EQ(sensorAlarm(topics, found[1]), (MqttMessage{"h/sensors/9A0000045A1B2C28/alarm", "OFF"}));
    EXPECT_FALSE(sensorAlarm(topics, found[2]));

    const auto messages = sensorDiscovery(topics, found[0]);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].topic, "homeassistant/binary_sensor/h/840000045A1B2C28_alarm/config");
    const QJsonObject c = parse(messages[1].payload);
    EXPECT_EQ(c["device_class"].toString(), "problem");
    EXPECT_EQ(c["state_topic"].toString(), "h/sensors/840000045A1B2C28/alarm");
    EXPECT_EQ(c["payload_on"].toString(), "ON");
    EXPECT_EQ(c["device"].toObject(), parse(messages[0].payload)["device"].toObject());
    EXPECT_EQ(sensorDiscovery(topics, found[2]).size(), 1u);
}

TEST(MqttTopics, StateTopicsAndTexts)
{
    const MqttTopics topics{"h", "homeassistant"};
    EXPECT_EQ(topics.state("Demo.Living_Room-1"), "h/variables/Demo.Living_Room-1");
    struct Case {
        uint8_t type;
        double real;
        int64_t integer;
        bool boolean;
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {VAR_TYPE_FLOAT, 21.5, 0, false, "", "21.5"},
        {VAR_TYPE_FLOAT, -0.0625, 0, false, "", "-0.0625"},
        {VAR_TYPE_INTEGER, 0, -7, false, "", "-7"},
        {VAR_TYPE_BOOLEAN, 0, 0, true, "", "true"},
        {VAR_TYPE_STRING, 0, 0, false, "open", "open"},
        {VAR_TYPE_DATETIME, 46374.5, 0, false, "", "2026-12-18T12:00:00"},
    };
    for (const Case& c : cases) {
        StoredVariable v;
        v.type = c.type;
        v.value.real = c.real;
        v.value.integer = c.integer;
        v.value.boolean = c.boolean;
        v.value.text = c.value;
        EXPECT_EQ(statePayload(v), c.text) << int(c.type);
    }
}

// An identifier becomes one topic level: ordinary ones as they are, every other one by an
// escape that keeps it apart from all others and that libmosquitto takes.
TEST(MqttTopics, AnIdentifierIsOneLevelOfItsOwn)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Demo.Living_Room-1", "Demo.Living_Room-1"},
        {"K\xC3\xBC" "che.Temp", "K\xC3\xBC" "che.Temp"}, // Küche: a letter is kept
        {"a_b", "a_b"},
        {"a+b", "a%2Bb"},
        {"a#b", "a%23b"},
        {"a/b", "a%2Fb"},
        {"50%", "50%25"},
        {"a%2Bb", "a%252Bb"},                     // the escape of "a+b" written out is another name
        {"x\xEF\xBF\xBF", "x%EF%BF%BF"},           // U+FFFF
        {"x\xEF\xB7\x90", "x%EF%B7%90"},           // U+FDD0
        {"x\xF4\x8F\xBF\xBE", "x%F4%8F%BF%BE"},     // U+10FFFE
        {"x\xFFy", "x%FFy"},                      // no UTF-8
        {"x\xC3", "x%C3"},                        // cut short
        {std::string("x\x01y", 3), "x%01y"},
    };
    std::set<std::string> levels;
    for (auto& [identifier, level] : cases) {
        EXPECT_EQ(mqttTopicLevel(identifier), level) << identifier;
        EXPECT_FALSE(mqttTopicProblem("h/variables/" + mqttTopicLevel(identifier))) << identifier;
        EXPECT_TRUE(levels.insert(mqttTopicLevel(identifier)).second) << identifier;
    }
}

TEST(MqttSettingsCheck, ProblemsAreNamed)
{
    struct Case {
        std::function<void(MqttSettings&)> change;
        const char* problem; // part of the sentence; nullptr: fine
    };
    const Case cases[] = {
        {[](MqttSettings&) {}, nullptr},
        {[](MqttSettings& s) { s.host.clear(); }, "no broker"},
        {[](MqttSettings& s) { s.qos = 3; }, "QoS"},
        {[](MqttSettings& s) { s.topicPrefix = "a/#"; }, "wildcard"},
        {[](MqttSettings& s) { s.topicPrefix = "a/"; }, "trailing"},
        {[](MqttSettings& s) { s.topicPrefix = "a+b"; }, "wildcard"},
        {[](MqttSettings& s) { s.topicPrefix = "house\xEF\xBF\xBF"; }, "non-character"},
        {[](MqttSettings& s) { s.topicPrefix = "house\xEF\xB7\x90"; }, "non-character"},
        {[](MqttSettings& s) { s.topicPrefix = "house\xFF"; }, "no UTF-8"},
        {[](MqttSettings& s) { s.topicPrefix = std::string(70000, 'h'); }, "longer than"},
        {[](MqttSettings& s) { s.discoveryPrefix = "ha\xEF\xBF\xBF"; }, "discovery prefix"},
        {[](MqttSettings& s) { s.discoveryPrefix.clear(); }, "is empty"},
        {[](MqttSettings& s) { s.tls = true; s.caFile = "/nonexistent/ca.pem"; }, "cannot be read"},
        {[](MqttSettings& s) { s.passwordFile = "/etc/hostname"; }, "no user name"},
    };
    for (const Case& c : cases) {
        MqttSettings s;
        s.host = "broker";
        c.change(s);
        auto p = s.problem();
        if (!c.problem) EXPECT_FALSE(p) << *p;
        else {
            ASSERT_TRUE(p) << c.problem;
            EXPECT_NE(p->find(c.problem), std::string::npos) << *p;
        }
    }
}

// The command, as a user runs it.
class MqttCommandLine : public ::testing::Test {
protected:
    int run(std::vector<std::string> args)
    {
        out_.str({});
        err_.str({});
        args.insert(args.begin(), "zulkernel");
        args.push_back("--data");
        args.push_back(folder_.path());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::string error;
        auto o = parseOptions(int(argv.size()), argv.data(), error);
        EXPECT_TRUE(o) << error;
        resolveFolders(*o);
        return runCommand(*o, out_, err_);
    }
    MqttSettings stored()
    {
        auto store = HostStore::open(folder_.file("zulkernel.db"));
        return MqttSettings::load(*store);
    }

    TempFolder folder_;
    std::ostringstream out_, err_;
};

TEST_F(MqttCommandLine, SwitchesOnShowsAndSwitchesOff)
{
    EXPECT_EQ(run({"mqtt"}), 0);
    EXPECT_NE(out_.str().find("MQTT publishing is off"), std::string::npos);
    EXPECT_FALSE(stored().enabled);

    writeFile(folder_.file("pw"), "s3cret-word\n");
    EXPECT_EQ(run({"mqtt", "broker.local:1884", "--user", "zul", "--password-file", folder_.file("pw"), "--prefix",
                   "house", "--qos", "2", "--no-retain"}),
              0)
        << err_.str();
    MqttSettings s = stored();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.host, "broker.local");
    EXPECT_EQ(s.port, 1884);
    EXPECT_EQ(s.user, "zul");
    EXPECT_EQ(s.qos, 2);
    EXPECT_FALSE(s.retain);
    EXPECT_EQ(s.topicPrefix, "house");

    EXPECT_EQ(run({"mqtt"}), 0);
    const std::string shown = out_.str();
    EXPECT_NE(shown.find("broker.local:1884"), std::string::npos) << shown;
    EXPECT_NE(shown.find("house/variables/"), std::string::npos) << shown;
    EXPECT_NE(shown.find("from the file"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;

    EXPECT_EQ(run({"mqtt", "off"}), 0);
    s = stored();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.host, "broker.local"); // kept for the next time

    // A new broker is a whole configuration: what is not given is the default again.
    EXPECT_EQ(run({"mqtt", "[::1]"}), 0) << err_.str();
    s = stored();
    EXPECT_EQ(s.host, "::1");
    EXPECT_EQ(s.effectivePort(), 1883);
    EXPECT_TRUE(s.user.empty());
    EXPECT_TRUE(s.retain);
}

TEST_F(MqttCommandLine, WrongUsesAreRefusedAndStoreNothing)
{
    const std::vector<std::vector<std::string>> wrong = {
        {"mqtt", "broker:0"},          {"mqtt", "broker:99999"},     {"mqtt", "broker", "--qos", "3"},
        {"mqtt", "broker", "--bogus"}, {"mqtt", "--user", "x"},      {"mqtt", "off", "--tls"},
        {"mqtt", "a", "b"},            {"mqtt", "broker", "--prefix", "a/+"},
        {"mqtt", "broker", "--prefix", "house\xEF\xBF\xBF"}, {"mqtt", "broker", "--discovery-prefix", "ha\xEF\xB7\x90"},
        {"mqtt", "broker", "--user", "u", "--password-file", "/nonexistent/pw"},
    };
    for (auto& args : wrong) {
        const int rc = run(args);
        EXPECT_NE(rc, 0) << args[1];
        EXPECT_FALSE(err_.str().empty());
        EXPECT_FALSE(stored().enabled) << args[1];
    }
    run({"mqtt", "broker", "--prefix", "house\xEF\xBF\xBF"});
    EXPECT_NE(err_.str().find("a non-character such as U+FFFF"), std::string::npos) << err_.str();
}

TEST_F(MqttCommandLine, AChangeIsRefusedWhileAHostRunsButShowingIsNot)
{
    DataFolderLock host(folder_.path());
    ASSERT_TRUE(host.held());
    EXPECT_EQ(run({"mqtt", "broker"}), 1);
    EXPECT_NE(err_.str().find("running"), std::string::npos) << err_.str();
    EXPECT_EQ(run({"mqtt"}), 0);
}

} // namespace
} // namespace zulhost::test
