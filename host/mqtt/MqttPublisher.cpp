#include "MqttPublisher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <mosquitto.h>

#include "HostKernel.h"
#include "HostStore.h"
#include "HostUtil.h"

namespace zulhost {

static const char* const kMqtt = "MQTT";
// A broker that takes this long to accept a connection is taken as unreachable (a filtered port
// answers nothing at all).
static constexpr auto kConnectTimeout = std::chrono::seconds(10);
static constexpr int kKeepAliveSeconds = 30;
static constexpr int kLongestPauseSeconds = 60;

// libmosquitto's texts end in a full stop; ours go on after them.
static std::string clause(std::string text)
{
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

static std::string reason(int rc)
{
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return clause(mosquitto_strerror(rc));
}

MqttPublisher::MqttPublisher(HostKernel& kernel, QObject* parent) : QObject(parent), kernel_(kernel)
{
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    // Values arrive on the readers' threads; they are published from there, under publishMutex_.
    connect(&kernel_, &HostKernel::variableChanged, this,
            [this](const QString& identifier) { publishVariable(identifier.toStdString()); }, Qt::DirectConnection);
    connect(&kernel_, &HostKernel::variablesChanged, this, [this] { refresh(); }, Qt::DirectConnection);
    connect(&kernel_, &HostKernel::instancesChanged, this, [this] { refresh(); }, Qt::DirectConnection);
}

MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::start() { apply(MqttSettings::load(kernel_.store())); }

void MqttPublisher::apply(const MqttSettings& settings)
{
    stop();
    {
        std::lock_guard lock(statusMutex_);
        settings_ = settings;
        lastLogged_.clear();
    }
    if (!settings.enabled) {
        setStatus(State::Off, "off", false, false);
        return;
    }
    if (auto problem = settings.problem()) {
        setStatus(State::Failed, "MQTT settings cannot be used: " + *problem + "; nothing is published", true, true);
        return;
    }
    {
        std::lock_guard lock(publishMutex_);
        topics_ = MqttTopics{settings.effectivePrefix(), settings.discoveryPrefix};
        qos_ = settings.qos;
        retain_ = settings.retain;
        discovery_ = settings.discovery;
    }
    kernel_.log().info(kMqtt, "publishing to the MQTT broker " + settings.brokerText() + " as \"" +
                                  settings.effectiveClientId() + "\", topics " + topics_.state("IDENTIFIER") +
                                  (settings.discovery ? ", discovery under " + settings.discoveryPrefix + "/" : ""));
    thread_ = std::thread([this, settings] { run(settings); });
}

void MqttPublisher::stop()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    thread_.join();
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = false;
    }
    setStatus(State::Off, "off", false, false);
}

MqttPublisher::State MqttPublisher::state() const
{
    std::lock_guard lock(statusMutex_);
    return state_;
}

std::string MqttPublisher::statusText() const
{
    std::lock_guard lock(statusMutex_);
    return status_;
}

MqttSettings MqttPublisher::settings() const
{
    std::lock_guard lock(statusMutex_);
    return settings_;
}

void MqttPublisher::setStatus(State state, const std::string& text, bool logIt, bool error)
{
    bool log = false;
    {
        std::lock_guard lock(statusMutex_);
        state_ = state;
        status_ = text;
        if (state == State::Connected) lastLogged_.clear();
        if (logIt && text != lastLogged_) {
            log = true;
            if (error) lastLogged_ = text;
        }
    }
    if (log) {
        if (error) kernel_.log().error(kMqtt, text);
        else kernel_.log().info(kMqtt, text);
    }
    emit statusChanged();
}

bool MqttPublisher::waitOrStop(int seconds)
{
    std::unique_lock lock(stopMutex_);
    return stopSignal_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_; });
}

// The connection's thread -----------------------------------------------------------------------

void MqttPublisher::run(MqttSettings s)
{
    auto stopRequested = [this] {
        std::lock_guard lock(stopMutex_);
        return stopping_;
    };
    const std::string broker = s.brokerText();
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> client(mosquitto_new(s.effectiveClientId().c_str(), true, this),
                                                            mosquitto_destroy);
    if (!client) {
        setStatus(State::Failed, "cannot make an MQTT client: " + reason(MOSQ_ERR_ERRNO), true, true);
        return;
    }
    mosquitto* m = client.get();
    // Our own thread drives the loop; publishes from other threads wake it.
    mosquitto_threaded_set(m, true);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int rc) {
        static_cast<MqttPublisher*>(self)->connack_ = rc;
    });
    const std::string availability = MqttTopics{s.effectivePrefix(), {}}.availability();
    mosquitto_will_set(m, availability.c_str(), int(std::strlen(kMqttOffline)), kMqttOffline, s.qos, true);
    if (s.tls) {
        const char* file = s.caFile.empty() ? nullptr : s.caFile.c_str();
        const char* folder = s.caFile.empty() ? "/etc/ssl/certs" : nullptr;
        if (int rc = mosquitto_tls_set(m, file, folder, nullptr, nullptr, nullptr); rc != MOSQ_ERR_SUCCESS) {
            setStatus(State::Failed, "cannot set up TLS for the MQTT broker " + broker + ": " + reason(rc), true, true);
            return;
        }
    }

    int pause = 1;
    while (!stopRequested()) {
        auto fail = [&](const std::string& why) {
            setStatus(State::Failed, why + "; trying again, at longer and longer intervals", true, true);
        };
        std::string error;
        auto password = s.loginPassword(error);
        if (!password) {
            fail(error);
        } else {
            mosquitto_username_pw_set(m, s.user.empty() ? nullptr : s.user.c_str(),
                                      s.user.empty() || password->empty() ? nullptr : password->c_str());
            setStatus(State::Connecting, "connecting to " + broker, false, false);
            connack_ = -1;
            int rc = mosquitto_connect_async(m, s.host.c_str(), s.effectivePort(), kKeepAliveSeconds);
            if (rc != MOSQ_ERR_SUCCESS) {
                fail("cannot reach the MQTT broker " + broker + ": " + reason(rc));
            } else {
                const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
                bool up = false;
                while (!stopRequested()) {
                    rc = mosquitto_loop(m, 100, 1);
                    const int ack = connack_.exchange(-1);
                    if (ack == 0) {
                        up = true;
                        pause = 1;
                        {
                            std::lock_guard lock(publishMutex_);
                            client_ = m;
                        }
                        setStatus(State::Connected, "connected to " + broker, true, false);
                        std::lock_guard lock(publishMutex_);
                        publishEverything();
                    } else if (ack > 0) {
                        fail("the MQTT broker " + broker + " refused the connection: " + clause(mosquitto_connack_string(ack)) +
                             (ack == 4 || ack == 5 ? " (check the user name and the password)" : ""));
                        break;
                    }
                    if (rc != MOSQ_ERR_SUCCESS) {
                        fail((up ? "lost the connection to the MQTT broker " : "cannot reach the MQTT broker ") +
                             broker + ": " + reason(rc));
                        break;
                    }
                    if (!up && std::chrono::steady_clock::now() > deadline) {
                        fail("the MQTT broker " + broker + " did not answer within " +
                             std::to_string(kConnectTimeout.count()) + " s");
                        break;
                    }
                }
                {
                    std::lock_guard lock(publishMutex_);
                    client_ = nullptr;
                }
                if (up && stopRequested()) {
                    // A clean stop: the sensors go unavailable now, not when the broker notices.
                    mosquitto_publish(m, nullptr, availability.c_str(), int(std::strlen(kMqttOffline)), kMqttOffline,
                                      s.qos, true);
                    mosquitto_disconnect(m);
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                    while (std::chrono::steady_clock::now() < until && mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS) {
                    }
                    kernel_.log().info(kMqtt, "disconnected from the MQTT broker " + broker);
                    return;
                }
                mosquitto_disconnect(m);
            }
        }
        if (waitOrStop(pause)) break;
        pause = std::min(pause * 2, kLongestPauseSeconds);
    }
}

// Publishing ------------------------------------------------------------------------------------

void MqttPublisher::publish(const std::string& topic, const std::string& payload, bool retain)
{
    mosquitto_publish(client_, nullptr, topic.c_str(), int(payload.size()), payload.data(), qos_, retain);
}

void MqttPublisher::publishEverything()
{
    publish(topics_.availability(), kMqttOnline, true);
    // The broker may have lost its retained messages (a restart without persistence): all anew.
    discoveryShown_.clear();
    stateTopics_.clear();
    refreshLocked();
}

void MqttPublisher::refresh()
{
    std::lock_guard lock(publishMutex_);
    refreshLocked();
}

void MqttPublisher::refreshLocked()
{
    if (!client_) return;
    HostStore& store = kernel_.store();

    std::set<std::string> topics;
    for (const StoredVariable& v : store.variables()) {
        const std::string topic = topics_.state(v.identifier);
        topics.insert(topic);
        if (!stateTopics_.count(topic)) publish(topic, statePayload(v), retain_);
    }
    // A deleted variable's retained value goes too.
    for (const std::string& gone : stateTopics_)
        if (!topics.count(gone) && retain_) publish(gone, {}, true);
    stateTopics_ = std::move(topics);

    if (!discovery_) return;
    // Remembered: at shut-down the modules go before the last refresh.
    auto moduleName = [this](const ZULGUID& guid) {
        const std::string key = guidToString(guid);
        if (const ModuleLibrary* m = kernel_.findModule(guid)) moduleNames_[key] = m->name();
        auto known = moduleNames_.find(key);
        return known == moduleNames_.end() ? std::string() : known->second;
    };
    std::map<std::string, std::string> configs;
    for (auto& message : discoveryMessages(topics_, temperatureSensors(store, moduleName)))
        configs[message.topic] = message.payload;
    for (auto& [topic, payload] : configs) {
        auto shown = discoveryShown_.find(topic);
        if (shown == discoveryShown_.end() || shown->second != payload) publish(topic, payload, true);
    }
    // An empty retained config removes the entity from Home Assistant.
    for (auto& [topic, payload] : discoveryShown_)
        if (!configs.count(topic)) publish(topic, {}, true);
    discoveryShown_ = std::move(configs);
}

void MqttPublisher::publishVariable(const std::string& identifier)
{
    std::lock_guard lock(publishMutex_);
    if (!client_) return;
    auto v = kernel_.store().variable(identifier);
    if (!v) return;
    const std::string topic = topics_.state(v->identifier);
    publish(topic, statePayload(*v), retain_);
    stateTopics_.insert(topic);
    // A sensor configured since the last look (its page writes the store) is announced with it.
    refreshLocked();
}

} // namespace zulhost
