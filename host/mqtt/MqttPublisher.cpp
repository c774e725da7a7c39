#include "MqttPublisher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <mosquitto.h>

#include "Declarations.h"
#include "HostKernel.h"
#include "HostStore.h"
#include "HostRules.h"
#include "HostUtil.h"
#include "VariableDisplay.h"
#include "ZULDateTime.h"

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

std::string mqttErrorText(int rc)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO: return std::strerror(errno);
    // libmosquitto has no words of its own for these ("Unknown error").
    case MOSQ_ERR_KEEPALIVE:
        return "the broker did not answer within the keepalive time (" + std::to_string(kKeepAliveSeconds) + " s)";
    case MOSQ_ERR_LOOKUP: return "the broker's name cannot be looked up";
    case MOSQ_ERR_MALFORMED_PACKET: return "the broker sent a malformed packet";
    case MOSQ_ERR_TIMEOUT: return "timed out";
    case MOSQ_ERR_UNKNOWN: break;
    default:
        if (std::strcmp(mosquitto_strerror(rc), "Unknown error.") == 0) return "libmosquitto error " + std::to_string(rc);
    }
    return clause(mosquitto_strerror(rc));
}

MqttPublisher::MqttPublisher(HostKernel& kernel, QObject* parent) : QObject(parent), kernel_(kernel)
{
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    worker_ = std::thread([this] { work(); });
    variableListener_ = kernel_.variables().listeners().add([this](const VariableChange& change) {
        Change c{Change::Kind::Value};
        c.value.identifier = change.identifier;
        c.value.type = change.type;
        c.value.value = change.value;
        c.value.isSet = true;
        post(std::move(c));
    });
    // A sensor writes its health after every reading: only its state counts here.
    settingListener_ = kernel_.settingListeners().add([this](const SettingChange& change) {
        switch (declarationChange(change.path, change.key)) {
        case DeclarationChange::HealthState:
            if (change.value && change.value->kind == SettingKind::String)
                post({Change::Kind::Health, change.instance, change.value->text});
            break;
        case DeclarationChange::Other: post({Change::Kind::Declaration, change.instance}); break;
        case DeclarationChange::HealthFigure: // a sensor writes them after every reading
        case DeclarationChange::None: break;
        }
    });
    connect(&kernel_.variables(), &Variables::listChanged, this, [this] { post({Change::Kind::Variables}); },
            Qt::DirectConnection);
    connect(&kernel_, &HostKernel::instancesChanged, this, [this] { post({Change::Kind::Instances}); },
            Qt::DirectConnection);
}

MqttPublisher::~MqttPublisher()
{
    kernel_.variables().listeners().remove(variableListener_);
    kernel_.settingListeners().remove(settingListener_);
    stop();
    post({Change::Kind::Quit});
    worker_.join();
}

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
        setStatus(State::Failed, "cannot make an MQTT client: " + mqttErrorText(MOSQ_ERR_ERRNO), true, true);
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
            setStatus(State::Failed, "cannot set up TLS for the MQTT broker " + broker + ": " + mqttErrorText(rc), true, true);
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
        if (password && !s.passwordFile.empty() && s.passwordFile != passwordFileChecked_) {
            passwordFileChecked_ = s.passwordFile;
            if (auto warning = readableByOthers(s.passwordFile, "the MQTT password file"))
                kernel_.log().warning(kMqtt, *warning);
        }
        if (!password) {
            fail(error);
        } else {
            mosquitto_username_pw_set(m, s.user.empty() ? nullptr : s.user.c_str(),
                                      s.user.empty() || password->empty() ? nullptr : password->c_str());
            setStatus(State::Connecting, "connecting to " + broker, false, false);
            connack_ = -1;
            int rc = mosquitto_connect_async(m, s.host.c_str(), s.effectivePort(), kKeepAliveSeconds);
            if (rc != MOSQ_ERR_SUCCESS) {
                fail("cannot reach the MQTT broker " + broker + ": " + mqttErrorText(rc));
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
                        post({Change::Kind::Everything});
                    } else if (ack > 0) {
                        fail("the MQTT broker " + broker + " refused the connection: " + clause(mosquitto_connack_string(ack)) +
                             (ack == 4 || ack == 5 ? " (check the user name and the password)" : ""));
                        break;
                    }
                    if (rc != MOSQ_ERR_SUCCESS) {
                        fail((up ? "lost the connection to the MQTT broker " : "cannot reach the MQTT broker ") +
                             broker + ": " + mqttErrorText(rc));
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
                    if (int rc = mosquitto_publish(m, nullptr, availability.c_str(), int(std::strlen(kMqttOffline)),
                                                   kMqttOffline, s.qos, true);
                        rc != MOSQ_ERR_SUCCESS)
                        kernel_.log().error(kMqtt, "cannot publish \"offline\" to " + availability + ": " + mqttErrorText(rc));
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


void MqttPublisher::post(Change change)
{
    {
        std::lock_guard lock(queueMutex_);
        if (change.kind == Change::Kind::Declaration && !declarationQueued_.insert(change.instance).second) return;
        queue_.push_back(std::move(change));
    }
    queued_.notify_one();
}

void MqttPublisher::work()
{
    for (;;) {
        Change change;
        {
            std::unique_lock lock(queueMutex_);
            queued_.wait(lock, [this] { return !queue_.empty(); });
            change = std::move(queue_.front());
            queue_.pop_front();
            // Taken now: a write from here on is read by a later change.
            if (change.kind == Change::Kind::Declaration) declarationQueued_.erase(change.instance);
        }
        if (change.kind == Change::Kind::Quit) return;
        std::lock_guard lock(publishMutex_);
        take(change);
    }
}

void MqttPublisher::take(const Change& change)
{
    // Without a connection nothing is kept: the next connect makes the model anew.
    if (!client_) return;
    switch (change.kind) {
    case Change::Kind::Value: publishValue(change.value); break;
    case Change::Kind::Declaration: takeDeclaration(change.instance); break;
    case Change::Kind::Health: takeHealth(change.instance, change.state); break;
    case Change::Kind::Instances: takeInstances(); break;
    case Change::Kind::Variables: takeVariables(); break;
    case Change::Kind::Everything: publishEverything(); break;
    case Change::Kind::Quit: break;
    }
}

void MqttPublisher::publish(const std::string& topic, const std::string& payload, bool retain)
{
    if (client_)
        tellPublished(mosquitto_publish(client_, nullptr, topic.c_str(), int(payload.size()), payload.data(), qos_, retain),
                      topic);
}

void MqttPublisher::tellPublished(int result, const std::string& topic)
{
    if (result == MOSQ_ERR_SUCCESS) {
        if (publishFailure_)
            kernel_.log().info(kMqtt, "publishing goes through again; " + std::to_string(publishFailures_) +
                                          " publishes failed (" + mqttErrorText(publishFailure_) + ")");
        publishFailure_ = 0;
        return;
    }
    if (result != publishFailure_) {
        kernel_.log().error(kMqtt, "cannot publish to \"" + topic + "\": " + mqttErrorText(result) +
                                       " (further failures of this cause are counted, not logged)");
        publishFailure_ = result;
        publishFailures_ = 0;
    }
    ++publishFailures_;
}

void MqttPublisher::show(Topics& shown, Topics wanted)
{
    for (auto& [topic, payload] : wanted)
        if (auto it = shown.find(topic); it == shown.end() || it->second != payload) publish(topic, payload, true);
    // An empty retained message removes it from the broker (and an entity from Home Assistant).
    for (auto& [topic, payload] : shown)
        if (!wanted.count(topic)) publish(topic, {}, true);
    shown = std::move(wanted);
}

std::optional<std::string> MqttPublisher::storedIdentifier(const std::string& identifier) const
{
    auto it = identifiers_.find(foldCase(identifier));
    return it == identifiers_.end() ? std::nullopt : std::optional(it->second);
}

void MqttPublisher::publishEverything()
{
    publish(topics_.availability(), kMqttOnline, true);
    // The broker may have lost its retained messages (a restart without persistence): all anew.
    for (auto* shown : {&sensorShown_, &busShown_}) shown->clear();
    stateTopics_.clear();
    sensors_.clear();
    busSensors_.clear();
    declarations_.clear();
    identifiers_.clear();
    HostStore& store = kernel_.store();
    const VariableUnits declared = VariableUnits::of(store);
    const double now = ZULNow();
    for (const StoredVariable& v : store.variables()) {
        identifiers_[foldCase(v.identifier)] = v.identifier;
        // A variable never set has no value to show: its zero would read as a reading. A stored
        // value older than its sensor's period (the host was stopped) is no current state; its
        // sensor's next reading publishes one.
        if (v.isSet && !declared.stale(v, now)) publishValue(v);
    }
    instances_.clear();
    for (const InstanceView& i : kernel_.instances()) {
        instances_[i.id] = StoredInstance{i.id, i.module, i.name, i.parent};
        if (const ModuleLibrary* m = kernel_.findModule(i.module)) moduleNames_[guidToString(i.module)] = m->name();
    }
    for (auto& [id, instance] : instances_)
        if (Declaration d = declarationOf(store, id); d.device()) declarations_[id] = std::move(d);
    for (auto& [id, declaration] : declarations_) showSensor(id);
}

void MqttPublisher::publishValue(StoredVariable v)
{
    // The topic takes the identifier as stored, whatever case the writer used.
    if (auto stored = storedIdentifier(v.identifier)) v.identifier = *stored;
    const std::string topic = topics_.state(v.identifier);
    publish(topic, statePayload(v), retain_);
    stateTopics_.insert(topic);
}

void MqttPublisher::takeDeclaration(uint16_t instance)
{
    Declaration d = declarationOf(kernel_.store(), instance);
    if (d.device()) declarations_[instance] = std::move(d);
    else declarations_.erase(instance);
    showSensor(instance);
}

void MqttPublisher::takeHealth(uint16_t instance, const std::string& state)
{
    auto declared = declarations_.find(instance);
    if (declared == declarations_.end()) return; // its declaration follows
    DeclaredHealth& health = declared->second.health ? *declared->second.health : declared->second.health.emplace();
    health.state = state;
    auto sensor = sensors_.find(instance);
    if (sensor == sensors_.end()) return;
    sensor->second.declared.health = health;
    const MqttMessage availability = sensorAvailability(topics_, sensor->second);
    std::string& shown = sensorShown_[instance][availability.topic];
    if (shown == availability.payload) return;
    shown = availability.payload;
    publish(availability.topic, availability.payload, true);
}

void MqttPublisher::takeInstances()
{
    std::map<uint16_t, StoredInstance> now;
    for (const InstanceView& i : kernel_.instances()) {
        now[i.id] = StoredInstance{i.id, i.module, i.name, i.parent};
        if (const ModuleLibrary* m = kernel_.findModule(i.module)) moduleNames_[guidToString(i.module)] = m->name();
    }
    std::set<uint16_t> changed;
    for (auto& [id, instance] : instances_)
        if (auto it = now.find(id); it == now.end() || it->second.name != instance.name) changed.insert(id);
    for (auto& [id, instance] : now)
        if (!instances_.count(id)) changed.insert(id);
    instances_ = std::move(now);
    for (uint16_t id : changed) {
        if (declarations_.count(id) || sensors_.count(id)) showSensor(id);
        if (busSensors_.count(id)) showBus(id);
    }
}

void MqttPublisher::takeVariables()
{
    identifiers_.clear();
    std::set<std::string> topics;
    for (const StoredVariable& v : kernel_.store().variables()) {
        identifiers_[foldCase(v.identifier)] = v.identifier;
        if (v.isSet) topics.insert(topics_.state(v.identifier));
    }
    // A deleted variable's retained value goes too.
    for (const std::string& gone : stateTopics_)
        if (!topics.count(gone) && retain_) publish(gone, {}, true);
    std::erase_if(stateTopics_, [&](const std::string& topic) { return !topics.count(topic); });
    // Which declared variables exist has changed.
    for (auto& [id, declaration] : declarations_) showSensor(id);
    std::vector<uint16_t> gone;
    for (auto& [id, sensor] : sensors_)
        if (!declarations_.count(id)) gone.push_back(id);
    for (uint16_t id : gone) showSensor(id);
}

void MqttPublisher::showSensor(uint16_t id)
{
    std::optional<uint16_t> busBefore;
    if (auto it = sensors_.find(id); it != sensors_.end()) {
        if (it->second.bus) busBefore = it->second.bus->id;
        sensors_.erase(it);
    }
    auto declared = declarations_.find(id);
    auto instance = instances_.find(id);
    std::optional<MqttSensor> sensor;
    if (declared != declarations_.end() && instance != instances_.end()) {
        std::optional<MqttBus> bus;
        const uint16_t b = declared->second.bus;
        if (auto found = instances_.find(b); b && found != instances_.end()) {
            auto module = moduleNames_.find(guidToString(found->second.module));
            bus = MqttBus{b, found->second.name, module == moduleNames_.end() ? std::string() : module->second};
        }
        sensor = mqttSensor(instance->second, declared->second,
                            [this](const std::string& identifier) { return storedIdentifier(identifier); }, bus);
    }
    Topics wanted;
    if (sensor) {
        auto availability = sensorAvailability(topics_, *sensor);
        wanted[availability.topic] = availability.payload;
        if (auto alarm = sensorAlarm(topics_, *sensor)) wanted[alarm->topic] = alarm->payload;
        if (discovery_)
            for (auto& m : sensorDiscovery(topics_, *sensor)) wanted[m.topic] = m.payload;
    }
    show(sensorShown_[id], std::move(wanted));
    if (sensorShown_[id].empty()) sensorShown_.erase(id);
    std::optional<uint16_t> busAfter;
    if (sensor) {
        if (sensor->bus) busAfter = sensor->bus->id;
        sensors_.emplace(id, std::move(*sensor));
    }
    if (busBefore == busAfter && !busAfter) return;
    if (busBefore && --busSensors_[*busBefore] <= 0) busSensors_.erase(*busBefore);
    if (busAfter) ++busSensors_[*busAfter];
    if (busBefore) showBus(*busBefore);
    if (busAfter && busAfter != busBefore) showBus(*busAfter);
}

void MqttPublisher::showBus(uint16_t bus)
{
    Topics wanted;
    auto instance = instances_.find(bus);
    if (discovery_ && busSensors_.count(bus) && instance != instances_.end()) {
        auto module = moduleNames_.find(guidToString(instance->second.module));
        auto m = busDiscovery(topics_, MqttBus{bus, instance->second.name,
                                                module == moduleNames_.end() ? std::string() : module->second});
        wanted[m.topic] = m.payload;
    }
    show(busShown_[bus], std::move(wanted));
    if (busShown_[bus].empty()) busShown_.erase(bus);
}

} // namespace zulhost
