// The publisher against a real mosquitto broker on loopback: what a subscriber sees of a host
// with a bus and a sensor instance, a sensor whose readings fail and recover, a broker that goes
// away and comes back, a wrong password and a broker that is not there.
#include <chrono>
#include <filesystem>

#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "HostTestSupport.h"
#include "MqttPage.h"
#include "MqttPublisher.h"
#include <mosquitto.h>

#include "MqttTestBroker.h"
#include "ZULDateTime.h"

namespace zulhost::test {
namespace {

using namespace std::chrono_literals;

const std::string kConfig = "homeassistant/sensor/testhost/840000045A1B2C28_temperature/config";
const std::string kState = "testhost/variables/Kitchen.Temp";
const std::string kAvailability = "testhost/availability";
const std::string kSensorAvailability = "testhost/sensors/840000045A1B2C28/availability";

bool any(const std::string&) { return true; }
bool notEmpty(const std::string& payload) { return !payload.empty(); }

class MqttPublishing : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        logHandle_ = host_->log().addListener([this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
            logged_.notify_all();
        });
        bus_ = create(kTestIOGuid, "Cellar bus");
        sensor_ = create(kTestDeviceGuid, "Kitchen", bus_);
        declareSensor(serviceWriter(settings(), sensor_), {"840000045A1B2C28", bus_, "Kitchen.Temp"});
        ASSERT_EQ(host_->variables().create("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
        brokerFolder_ = host_.DataFolder().file("broker");
        std::filesystem::create_directory(brokerFolder_);
    }
    void TearDown() override
    {
        publisher_.reset();
        host_->log().removeListener(logHandle_);
        KernelFixture::TearDown();
    }

    MqttSettings settingsFor(int port)
    {
        MqttSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = port;
        s.topicPrefix = "testhost";
        s.clientId = "zulkernel-test";
        return s;
    }
    void publishTo(const MqttSettings& s)
    {
        if (!publisher_) publisher_ = std::make_unique<MqttPublisher>(host_.Host());
        publisher_->apply(s);
    }
    // Sets the variable as a reader does, and says how long that took.
    std::chrono::milliseconds setTemperature(double value)
    {
        const auto begin = std::chrono::steady_clock::now();
        VariableValue v;
        v.real = value;
        EXPECT_EQ(host_->variables().set("Kitchen.Temp", VAR_TYPE_FLOAT, v), ZUL_OK);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }
    // The health state as a sensor declares it after a reading: through the settings service.
    void writeState(const char* state, const char* key = "State")
    {
        ASSERT_TRUE(serviceWriter(settings(), sensor_)("Declared/Health", key, SettingValue::ofString(state)));
    }
    // The first log line of the MQTT publisher with `part` in it, within the deadline.
    std::string waitForLog(const std::string& part, std::chrono::milliseconds deadline = 20s)
    {
        std::unique_lock lock(logMutex_);
        std::string found;
        logged_.wait_for(lock, deadline, [&] {
            for (auto& l : log_)
                if (l.find("[MQTT]") != std::string::npos && l.find(part) != std::string::npos) {
                    found = l;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<std::string> logLines()
    {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    uint16_t bus_ = 0, sensor_ = 0;
    std::string brokerFolder_;
    std::unique_ptr<MqttPublisher> publisher_;
    int logHandle_ = 0;
    std::mutex logMutex_;
    std::condition_variable logged_;
    std::vector<std::string> log_;
};

TEST_F(MqttPublishing, ASubscriberSeesDiscoveryAvailabilityAndEveryChange)
{
    MqttTestBroker broker(brokerFolder_);
    ASSERT_TRUE(broker.running());
    MqttTestSubscriber sub(broker.port());
    ASSERT_TRUE(sub.connected());
    publishTo(settingsFor(broker.port()));

    EXPECT_TRUE(sub.waitFor(kAvailability, "online"));
    auto config = sub.waitFor(kConfig, notEmpty);
    ASSERT_TRUE(config);
    EXPECT_NE(config->payload.find("\"state_topic\":\"" + kState + "\""), std::string::npos) << config->payload;
    EXPECT_TRUE(sub.waitFor("homeassistant/binary_sensor/testhost/bus_" + std::to_string(bus_) + "/config", notEmpty));

    // The variable was never set: no state at all (not its zero) until the first reading. The
    // messages of one connection arrive in order, so anything published for it is before this.
    setTemperature(21.5);
    EXPECT_TRUE(sub.waitFor(kState, "21.5"));
    auto first = sub.waitFor(kState, any);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, "21.5");
    setTemperature(-4.25);
    EXPECT_TRUE(sub.waitFor(kState, "-4.25"));

    // One who subscribes later gets the current state from the broker's retained copies.
    MqttTestSubscriber late(broker.port());
    auto retained = late.waitFor(kState, "-4.25");
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->retained);

    // A sensor instance that goes takes its entity with it; a stop says the host is offline.
    const size_t mark = sub.count();
    ASSERT_EQ(host_->deleteInstance(sensor_), ZUL_OK);
    EXPECT_TRUE(sub.waitFor(kConfig, "", 15s, mark));
    publisher_->stop();
    EXPECT_TRUE(sub.waitFor(kAvailability, "offline", 15s, mark));
    EXPECT_EQ(publisher_->state(), MqttPublisher::State::Off);
}

// A stored value older than its sensor's period (the host was stopped) is not sent as the current
// state when the publisher starts; its sensor's next reading is.
TEST_F(MqttPublishing, AStaleValueIsNotRepublishedAtTheStart)
{
    ASSERT_TRUE(serviceWriter(settings(), sensor_)("Declared/Device", "Period", SettingValue::ofInteger(60)));
    VariableValue old;
    old.real = 3.5;
    ASSERT_TRUE(host_->store().setVariable("Kitchen.Temp", VAR_TYPE_FLOAT, old, ZULNow() - 600.0 / 86400));
    MqttTestBroker broker(brokerFolder_);
    ASSERT_TRUE(broker.running());
    MqttTestSubscriber sub(broker.port());
    ASSERT_TRUE(sub.connected());
    publishTo(settingsFor(broker.port()));
    ASSERT_TRUE(sub.waitFor(kConfig, notEmpty));
    // In the order of one connection: a state published at the start would come before this.
    setTemperature(22.25);
    auto first = sub.waitFor(kState, any);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, "22.25");
}

TEST_F(MqttPublishing, AFailingSensorIsUnavailableUntilItReadsAgain)
{
    MqttTestBroker broker(brokerFolder_);
    MqttTestSubscriber sub(broker.port());
    ASSERT_TRUE(sub.connected());
    publishTo(settingsFor(broker.port()));

    // No health kept yet: nothing has failed.
    EXPECT_TRUE(sub.waitFor(kSensorAvailability, "online"));
    auto config = sub.waitFor(kConfig, notEmpty);
    ASSERT_TRUE(config);
    const QJsonObject c = QJsonDocument::fromJson(QByteArray::fromStdString(config->payload)).object();
    EXPECT_EQ(c["availability_mode"].toString(), "all");
    QStringList topics;
    for (const QJsonValue& a : c["availability"].toArray()) topics << a.toObject()["topic"].toString();
    EXPECT_EQ(topics, QStringList({QString::fromStdString(kAvailability), QString::fromStdString(kSensorAvailability)}));

    size_t mark = sub.count();
    writeState("failing");
    EXPECT_TRUE(sub.waitFor(kSensorAvailability, "offline", 15s, mark));
    // A later subscriber (Home Assistant started afterwards) sees it from the retained copy.
    {
        MqttTestSubscriber late(broker.port());
        auto retained = late.waitFor(kSensorAvailability, any);
        ASSERT_TRUE(retained);
        EXPECT_EQ(retained->payload, "offline");
        EXPECT_TRUE(retained->retained);
    }

    // It reads again: the value, then the health that says so. Keys without case.
    mark = sub.count();
    setTemperature(19.75);
    writeState("ok", "state");
    EXPECT_TRUE(sub.waitFor(kSensorAvailability, "online", 15s, mark));
    EXPECT_TRUE(sub.waitFor(kState, "19.75", 15s, mark));

    // A reconnect while it fails says so again; a health that is deleted has no failures.
    writeState("failing");
    EXPECT_TRUE(sub.waitFor(kSensorAvailability, "offline", 15s, mark));
    mark = sub.count();
    publishTo(settingsFor(broker.port()));
    EXPECT_TRUE(sub.waitFor(kAvailability, "online", 15s, mark));
    EXPECT_TRUE(sub.waitFor(kSensorAvailability, "offline", 15s, mark));
    mark = sub.count();
    const char* health[] = {"Declared", "Health"};
    ASSERT_EQ(settings()->DeletePath(sensor_, health, 1), ZUL_OK);
    EXPECT_TRUE(sub.waitFor(kSensorAvailability, "online", 15s, mark));
}

// A reading writes the whole health every time; only a change of its state reaches the broker,
// as one message, and nothing else is published again.
// The sensor declares an alarm: its binary sensor is discovered, and the alarm state the sensor
// declares after a reading turns it ON and OFF.
TEST_F(MqttPublishing, TheDeclaredAlarmIsABinarySensorThatFollowsIt)
{
    MqttTestBroker broker(brokerFolder_);
    MqttTestSubscriber sub(broker.port());
    ASSERT_TRUE(sub.connected());
    publishTo(settingsFor(broker.port()));
    EXPECT_TRUE(sub.waitFor(kAvailability, "online"));
    const std::string alarm = "testhost/sensors/840000045A1B2C28/alarm";
    const std::string alarmConfig = "homeassistant/binary_sensor/testhost/840000045A1B2C28_alarm/config";

    const auto declare = [&](const char* state) {
        ASSERT_TRUE(serviceWriter(settings(), sensor_)("Declared/Alarm", "State", SettingValue::ofString(state)));
    };
    size_t mark = sub.count();
    declare("none");
    auto config = sub.waitFor(alarmConfig, notEmpty, 15s, mark);
    ASSERT_TRUE(config);
    EXPECT_NE(config->payload.find("\"device_class\":\"problem\""), std::string::npos) << config->payload;
    EXPECT_TRUE(sub.waitFor(alarm, "OFF", 15s, mark));
    mark = sub.count();
    declare("low");
    EXPECT_TRUE(sub.waitFor(alarm, "ON", 15s, mark));
    mark = sub.count();
    declare("none");
    EXPECT_TRUE(sub.waitFor(alarm, "OFF", 15s, mark));
}

TEST_F(MqttPublishing, AHealthChangePublishesExactlyOneAvailabilityMessage)
{
    MqttTestBroker broker(brokerFolder_);
    MqttTestSubscriber sub(broker.port());
    ASSERT_TRUE(sub.connected());
    publishTo(settingsFor(broker.port()));
    ASSERT_TRUE(sub.waitFor(kConfig, notEmpty));
    setTemperature(20.0); // after the connect's messages
    ASSERT_TRUE(sub.waitFor(kState, "20"));

    const size_t mark = sub.count();
    for (const char* state : {"failing", "failing", "failing"}) {
        writeState(state);
        ASSERT_TRUE(serviceWriter(settings(), sensor_)("Declared/Health", "LastCause", SettingValue::ofString("no presence pulse")));
        ASSERT_TRUE(serviceWriter(settings(), sensor_)("Declared/Health", "Failures", SettingValue::ofInteger(1)));
    }
    // Changes are published in order: once the value is there, everything before it is too.
    setTemperature(20.5);
    ASSERT_TRUE(sub.waitFor(kState, "20.5", 15s, mark));
    std::vector<MqttReceived> after;
    for (auto& m : sub.messages()) after.push_back(m);
    after.erase(after.begin(), after.begin() + std::ptrdiff_t(mark));
    ASSERT_EQ(after.size(), 2u) << after.front().topic << " " << after.front().payload;
    EXPECT_EQ(after[0].topic, kSensorAvailability);
    EXPECT_EQ(after[0].payload, "offline");
    EXPECT_EQ(after[1].topic, kState);
}

TEST_F(MqttPublishing, ABrokerThatGoesAwayHoldsNothingUpAndGetsTheCurrentStateWhenBack)
{
    MqttTestBroker broker(brokerFolder_);
    publishTo(settingsFor(broker.port()));
    {
        MqttTestSubscriber sub(broker.port());
        EXPECT_TRUE(sub.waitFor(kAvailability, "online"));
    }
    broker.stop();
    EXPECT_FALSE(waitForLog("lost the connection").empty());
    // Readings go on while it is away, without waiting for it.
    for (double v : {1.0, 2.0, 22.25}) EXPECT_LT(setTemperature(v), 500ms);

    ASSERT_TRUE(broker.start()); // no persistence: it has forgotten every retained message
    MqttTestSubscriber sub(broker.port());
    EXPECT_TRUE(sub.waitFor(kAvailability, "online", 30s));
    EXPECT_TRUE(sub.waitFor(kState, "22.25", 30s));
    EXPECT_TRUE(sub.waitFor(kConfig, notEmpty, 30s));
    EXPECT_TRUE(sub.waitFor(kSensorAvailability, "online", 30s));
    EXPECT_FALSE(waitForLog("connected to 127.0.0.1").empty());
    // The values of the time away are not replayed: only the current one.
    for (auto& m : sub.messages()) EXPECT_FALSE(m.topic == kState && (m.payload == "1" || m.payload == "2"));
}

// Identifiers that a fold would put on one topic, and ones libmosquitto refuses as they are:
// each on a topic of its own, each with its own value, and no publish fails.
TEST_F(MqttPublishing, EveryIdentifierHasATopicOfItsOwn)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a%2Bb"},
        {"a#b", "a%23b"},
        {"a_b", "a_b"},
        {"x\xEF\xBF\xBF", "x%EF%BF%BF"},
        {"x\xEF\xB7\x90", "x%EF%B7%90"},
    };
    for (auto& [identifier, level] : cases) ASSERT_EQ(host_->variables().create(identifier, VAR_TYPE_INTEGER), ZUL_OK);
    MqttTestBroker broker(brokerFolder_);
    MqttTestSubscriber sub(broker.port(), "testhost/variables/+");
    ASSERT_TRUE(sub.connected());
    publishTo(settingsFor(broker.port()));
    ASSERT_FALSE(waitForLog("connected to").empty());
    int n = 0;
    for (auto& [identifier, level] : cases) {
        VariableValue v;
        v.integer = ++n;
        ASSERT_EQ(host_->variables().set(identifier.c_str(), VAR_TYPE_INTEGER, v), ZUL_OK);
    }
    n = 0;
    for (auto& [identifier, level] : cases)
        EXPECT_TRUE(sub.waitFor("testhost/variables/" + level, std::to_string(++n))) << level;
    // Nothing else arrived on any of these topics: no two identifiers share one.
    for (auto& m : sub.messages()) {
        n = 0;
        for (auto& [identifier, level] : cases) {
            ++n;
            if (m.topic == "testhost/variables/" + level) {
                EXPECT_EQ(m.payload, std::to_string(n)) << m.topic;
            }
        }
    }
    for (auto& line : logLines()) EXPECT_EQ(line.find("cannot publish"), std::string::npos) << line;
}

// libmosquitto has no words for a lost keepalive ("Unknown error"); the log must name it.
TEST(MqttErrors, EveryFailureIsNamed)
{
    EXPECT_EQ(mqttErrorText(MOSQ_ERR_KEEPALIVE), "the broker did not answer within the keepalive time (30 s)");
    EXPECT_EQ(mqttErrorText(MOSQ_ERR_CONN_LOST), "The connection was lost");
    for (int rc = MOSQ_ERR_NOMEM; rc <= MOSQ_ERR_ALREADY_EXISTS; ++rc)
        if (rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_UNKNOWN) {
            EXPECT_EQ(mqttErrorText(rc).find("Unknown"), std::string::npos) << rc;
        }
}

TEST_F(MqttPublishing, AWrongPasswordIsLoggedClearlyAndTheRightOneConnects)
{
    MqttTestBroker broker(brokerFolder_, {{"zul", "right-pass-7"}});
    MqttSettings s = settingsFor(broker.port());
    s.user = "zul";
    s.password = "wrong-pass-3";
    publishTo(s);
    const std::string refused = waitForLog("refused");
    EXPECT_NE(refused.find("check the user name and the password"), std::string::npos) << refused;
    EXPECT_LT(setTemperature(3.5), 500ms);
    EXPECT_EQ(publisher_->state(), MqttPublisher::State::Failed);

    writeFile(host_.DataFolder().file("mqtt-password"), "right-pass-7\n");
    s.password.clear();
    s.passwordFile = host_.DataFolder().file("mqtt-password");
    publishTo(s);
    EXPECT_FALSE(waitForLog("connected to").empty());
    EXPECT_EQ(publisher_->state(), MqttPublisher::State::Connected);
    for (auto& line : logLines()) {
        EXPECT_EQ(line.find("wrong-pass"), std::string::npos) << line;
        EXPECT_EQ(line.find("right-pass"), std::string::npos) << line;
    }
}

TEST_F(MqttPublishing, ABrokerThatIsNotThereIsLoggedAndStoppingDoesNotWait)
{
    int port = 0;
    {
        MqttTestBroker gone(brokerFolder_); // a free port, and nothing listens on it any more
        port = gone.port();
    }
    publishTo(settingsFor(port));
    const std::string line = waitForLog("cannot reach the MQTT broker 127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(line.empty());
    EXPECT_LT(setTemperature(5.0), 500ms);
    const auto begin = std::chrono::steady_clock::now();
    publisher_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    // Logged once, not at every retry.
    int count = 0;
    for (auto& l : logLines()) count += l.find("cannot reach") != std::string::npos;
    EXPECT_EQ(count, 1);
}

TEST_F(MqttPublishing, ThePageStoresTheSettingsConnectsAndNeverShowsThePassword)
{
    MqttTestBroker broker(brokerFolder_, {{"zul", "page-pass-5"}});
    publisher_ = std::make_unique<MqttPublisher>(host_.Host());
    MqttPage page(*publisher_, host_->store());
    auto field = [&](const char* name) { return page.findChild<QLineEdit*>(name); };
    page.findChild<QCheckBox*>("chkEnabled")->setChecked(true);
    field("edHost")->setText("");
    EXPECT_FALSE(page.apply()); // no broker: refused, nothing stored
    EXPECT_FALSE(page.findChild<QLabel*>("lblProblem")->text().isEmpty());
    EXPECT_FALSE(MqttSettings::load(host_->store()).enabled);

    field("edHost")->setText("127.0.0.1");
    page.findChild<QSpinBox*>("spnPort")->setValue(broker.port());
    field("edPrefix")->setText("testhost");
    field("edUser")->setText("zul");
    field("edPassword")->setText("page-pass-5");
    ASSERT_TRUE(page.apply());
    EXPECT_FALSE(waitForLog("connected to").empty());
    const MqttSettings stored = MqttSettings::load(host_->store());
    EXPECT_TRUE(stored.enabled);
    EXPECT_EQ(stored.password, "page-pass-5");
    EXPECT_TRUE(field("edPassword")->text().isEmpty());
    // The label follows through a queued signal.
    auto* status = page.findChild<QLabel*>("lblStatus");
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !status->text().startsWith("connected") && std::chrono::steady_clock::now() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(status->text().startsWith("connected")) << status->text().toStdString();

    // An empty field keeps the stored password.
    ASSERT_TRUE(page.apply());
    EXPECT_EQ(MqttSettings::load(host_->store()).password, "page-pass-5");
}

} // namespace
} // namespace zulhost::test
