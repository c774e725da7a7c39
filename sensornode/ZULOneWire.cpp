#include "ZULOneWire.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <QString>

#include "FNewDevice.h"
#include "FPropertyPage.h"
#include "OneWireFamilies.h"
#include "OneWireRomId.h"
#include "OneWireRomText.h"
#include "SupportedFamilies.h"
#include "UPortSetting.h"
#include "UReaderThread.h"
#include "UUtils.h"
#include "ZULDateTime.h"
#include "ZULHeap.h"
#include "ZULIntervalUnit.h"

namespace {

// Every key of an instance lives under the single path element "Settings".
const char* const kSettingsPath[] = {"Settings"};
constexpr int32_t kSettingsPathHigh = 0;

const char* const kVariableKeys[] = {"Variable1", "Variable2", "Variable3", "Variable4"};

} // namespace

TZULOneWire::~TZULOneWire() = default;

TZULOneWire::TZULOneWire(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info)
    : TZULInstanceBase(kernel, instanceID, info)
{
    // The services come first, then the timer: LoadSettings arms it through SetConfiguration.
    updateTimer_ = std::make_unique<QTimer>();
    updateTimer_->setTimerType(Qt::PreciseTimer); // one full period, not a coarse one
    QObject::connect(updateTimer_.get(), &QTimer::timeout, [this] { UpdateTick(); });
    searching_ = false;
    StartUp(Services::WithVariableManager);
}

IZULUnknown* TZULOneWire::FindInterface(const ZULGUID& iid)
{
    if (iid == IID_IZULOneWire) return &face_;
    return TZULInstanceBase::FindInterface(iid);
}

ZULResult TZULOneWire::LoadSettings()
{
    IZULSettings* settings = settings_.get();
    const uint16_t id = instanceID_;

    ZULHeapPtr<char> text;
    if (settings && ZULSucceeded(settings->ReadString(id, kSettingsPath, kSettingsPathHigh, "DeviceID", text.put()))) {
        // A ROM id stored in another form a user brings (family first, OWFS, Linux w1) is read as
        // the system's text; any other text is kept as it is, and the reading names it.
        const char* stored = text.get() ? text.get() : "";
        ZULSetShortString(config_.DeviceID, onewire::NormalRomId(stored).value_or(stored).c_str()); // at most 16 characters
    } else
        config_.DeviceID[0] = 0;

    if (!settings || ZULFailed(settings->ReadInteger(id, kSettingsPath, kSettingsPathHigh, "Interval", &config_.Interval)))
        config_.Interval = 0;

    int32_t family = 0;
    if (settings && ZULSucceeded(settings->ReadInteger(id, kSettingsPath, kSettingsPathHigh, "DeviceFamily", &family)))
        config_.DeviceFamily = static_cast<uint8_t>(family & 0xFF);

    for (int slot = 1; slot <= 4; ++slot) {
        ZULHeapPtr<char> value;
        if (settings && ZULSucceeded(settings->ReadString(id, kSettingsPath, kSettingsPathHigh, kVariableKeys[slot - 1], value.put())) && value) {
            // The text read becomes the instance's; a text it held before is let go.
            std::free(ConfigVariable(config_, slot));
            ConfigVariable(config_, slot) = value.release();
        }
    }

    int32_t resolution = 0;
    int32_t toEeprom = 0;
    const bool hasResolution = settings && ZULSucceeded(settings->ReadInteger(id, kSettingsPath, kSettingsPathHigh, "Resolution", &resolution));
    const bool hasToEeprom = settings && ZULSucceeded(settings->ReadInteger(id, kSettingsPath, kSettingsPathHigh, "ResolutionToEeprom", &toEeprom));
    resolutionKeysStored_ = hasResolution || hasToEeprom;
    SetResolution(hasResolution ? resolution : 0, hasToEeprom && toEeprom != 0);
    auto readThreshold = [&](const char* key) -> std::optional<int> {
        ZULHeapPtr<char> value;
        if (!settings || ZULFailed(settings->ReadString(id, kSettingsPath, kSettingsPathHigh, key, value.put()))) return std::nullopt;
        alarmKeysStored_ = true;
        const std::string stored = value.get() ? value.get() : "";
        bool valid = true;
        const std::optional<int> threshold = TSensorAlarm::ParseThreshold(stored, valid);
        if (!valid)
            Log(LOG_ERROR, (std::string(key) + " '" + stored + "' is not whole degrees from " + std::to_string(TSensorAlarm::kMin) +
                            " to " + std::to_string(TSensorAlarm::kMax) + "; no alarm on that side").c_str());
        return threshold;
    };
    alarmKeysStored_ = false;
    const std::optional<int> high = readThreshold("AlarmHigh");
    SetAlarms(high, readThreshold("AlarmLow"));
    if (!alarmDeclared_) alarm_.Load(settings, id);
    health_.Load(settings, id);

    int32_t readAtStart = 0;
    const bool atStart = settings && ZULSucceeded(settings->ReadInteger(id, kSettingsPath, kSettingsPathHigh, SENSORNODE_KEY_READ_AT_START, &readAtStart)) && readAtStart != 0;

    SetConfiguration(config_);
    Declare();
    // Asked once the host's event loop runs, when the instance hangs in its tree.
    if (atStart && config_.DeviceID[0] != 0) QTimer::singleShot(0, updateTimer_.get(), [this] { UpdateTick(); });
    return ZUL_OK;
}

void TZULOneWire::SetResolution(int32_t bits, bool toEeprom)
{
    if (bits != 0 && (bits < 9 || bits > 12)) {
        const std::string message = "Resolution " + std::to_string(bits) +
                                    " is not 9 to 12 bits; the sensor keeps its own";
        Log(LOG_ERROR, message.c_str());
        bits = 0;
    }
    if (bits != resolution_) resolutionIgnoredLogged_ = false;
    resolution_ = bits;
    resolutionToEeprom_ = toEeprom;
}

void TZULOneWire::SetAlarms(std::optional<int> high, std::optional<int> low)
{
    const auto inRange = [](std::optional<int> t) { return t && *t >= TSensorAlarm::kMin && *t <= TSensorAlarm::kMax ? t : std::nullopt; };
    high = inRange(high);
    low = inRange(low);
    if (high != alarm_.High || low != alarm_.Low) {
        alarmBytesLogged_ = false;
        // Whether it declares an alarm at all follows the thresholds: the next Declare says so.
        alarmDeclared_ = false;
    }
    alarm_.High = high;
    alarm_.Low = low;
}

ZULResult TZULOneWire::SaveSettings()
{
    IZULSettings* settings = settings_.get();
    if (!settings) return ZUL_OK;
    const uint16_t id = instanceID_;
    const std::string deviceID(ShortStringText(config_.DeviceID));
    settings->WriteString(id, kSettingsPath, kSettingsPathHigh, "DeviceID", deviceID.c_str());
    settings->WriteInteger(id, kSettingsPath, kSettingsPathHigh, "DeviceFamily", config_.DeviceFamily);
    settings->WriteInteger(id, kSettingsPath, kSettingsPathHigh, "Interval", config_.Interval);
    for (int slot = 1; slot <= 4; ++slot) {
        const char* value = ConfigVariable(config_, slot);
        if (value) settings->WriteString(id, kSettingsPath, kSettingsPathHigh, kVariableKeys[slot - 1], value);
    }
    // Written once they are in use, so that an instance that never had them stores what it did.
    if (resolution_ != 0 || resolutionToEeprom_ || resolutionKeysStored_) {
        settings->WriteInteger(id, kSettingsPath, kSettingsPathHigh, "Resolution", resolution_);
        settings->WriteInteger(id, kSettingsPath, kSettingsPathHigh, "ResolutionToEeprom", resolutionToEeprom_ ? 1 : 0);
        resolutionKeysStored_ = true;
    }
    if (alarm_.High || alarm_.Low || alarmKeysStored_) {
        settings->WriteString(id, kSettingsPath, kSettingsPathHigh, "AlarmHigh", TSensorAlarm::ThresholdText(alarm_.High).c_str());
        settings->WriteString(id, kSettingsPath, kSettingsPathHigh, "AlarmLow", TSensorAlarm::ThresholdText(alarm_.Low).c_str());
        alarmKeysStored_ = true;
    }
    Declare();
    return ZUL_OK;
}

ZULResult TZULOneWire::GetConfiguration(TOneWireConfig* config)
{
    if (config) *config = config_; // the texts are lent, not copied
    return ZUL_OK;
}

ZULResult TZULOneWire::SetConfiguration(TOneWireConfig config)
{
    // The texts given become the instance's own; none is freed, since a caller that resized one
    // of the instance's blocks in place hands back its new address here.
    if (config.DeviceFamily != config_.DeviceFamily ||
        ShortStringText(config.DeviceID) != ShortStringText(config_.DeviceID))
        memory_.Forget(); // another device
    config_ = config;

    int32_t minutes = config_.Interval;
    if (minutes == 0) {
        updateTimer_->stop();
        return ZUL_OK;
    }
    if (minutes < 0 || minutes > kMaxInterval) {
        // A stored value outside the page's range would give a wrapped or negative period: it
        // stays in the configuration as it is, but the timer never runs with such a period.
        const std::string message = "Update interval " + std::to_string(minutes) +
                                    " is outside 0 to " + std::to_string(kMaxInterval) + " minutes; " +
                                    (minutes < 0 ? "timed updates are off" : "using 32000 minutes");
        Log(LOG_ERROR, message.c_str());
        if (minutes < 0) {
            updateTimer_->stop();
            return ZUL_OK;
        }
        minutes = kMaxInterval;
    }
    const int period = minutes * ZULIntervalUnitMs();
    // An enabled timer with the same period goes on counting; anything else starts a new period.
    if (!updateTimer_->isActive() || updateTimer_->interval() != period) updateTimer_->start(period);
    return ZUL_OK;
}

ZULResult TZULOneWire::StartSearch(TDeviceFoundCallback found, TSearchFinishedCallback finished)
{
    searching_ = true;
    onDeviceFound_ = found;
    onSearchFinished_ = finished;
    RequestSession(); // a request that still waits brings the search with its grant
    return ZUL_OK;
}

ZULResult TZULOneWire::StopSearch()
{
    searching_ = false;
    onDeviceFound_ = TDeviceFoundCallback{};
    return ZUL_OK;
}

ZULResult TZULOneWire::ShowDebug()
{
    ShowDebugWindow();
    return ZUL_OK;
}

void TZULOneWire::UpdateTick()
{
    DebugLine("Requesting Session...");
    RequestSession();
}

void TZULOneWire::RequestSession()
{
    if (requested_ || stopping_) return;
    // While it holds the bus its entry is still the queue's head: it asks once it has handed back.
    if (working_) {
        requestAfterWork_ = true;
        return;
    }
    requested_ = true;
    Send(TARGETS_UPSTREAM, MSG_SESSION_REQUEST);
}

ZULResult TZULOneWire::ReceiveHandler(uint16_t, ZULTargets, int32_t message, int32_t data, int32_t extra)
{
    if (message != MSG_SESSION_GRANT || data != static_cast<int32_t>(instanceID_)) return ZUL_OK;

    DebugLine("Got Session!");
    requested_ = false;
    // A grant that comes while another one's work is under way (a reading, or a search showing a
    // message box) is worked on when that work has ended.
    grants_.push_back(static_cast<uint32_t>(extra));
    WorkOnGrants();
    return ZUL_OK;
}

void TZULOneWire::WorkOnGrants()
{
    while (!working_ && !grants_.empty()) {
        const uint32_t busWideAt = grants_.front();
        grants_.pop_front();
        if (stopping_) {
            HandBack(false);
            continue;
        }
        working_ = true;
        const bool failed = !WithoutError([&] {
            if (searching_) RunSearch();
            else StartReading(busWideAt);
        });
        if (reader_) return; // EndReading goes on once the reader is done
        working_ = false;
        HandBack(failed);
    }
}

bool TZULOneWire::WithoutError(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        Log(LOG_ERROR, (std::string("Error while holding the bus: ") + error.what()).c_str());
    } catch (...) {
        Log(LOG_ERROR, "Error while holding the bus");
    }
    return false;
}

void TZULOneWire::HandBack(bool failed)
{
    // The bus goes back to the arbiter on every path.
    Send(TARGETS_UPSTREAM, MSG_SESSION_READY);
    if (!failed) DebugLine("Send Ready Signal!");
    if (requestAfterWork_) {
        requestAfterWork_ = false;
        RequestSession();
    }
}

std::optional<uint16_t> TZULOneWire::ParentInstance() const
{
    if (!instanceControl_) return std::nullopt;
    uint16_t parent = 0;
    if (ZULFailed(instanceControl_->GetParentInstance(instanceID_, &parent))) {
        // A kernel without the look-up: the instance's own record names its parent.
        TZULModuleInstance* record = nullptr;
        if (ZULFailed(instanceControl_->GetInstance(instanceID_, &record)) || !record) return std::nullopt;
        parent = record->ParentID;
    }
    if (parent == 0) return std::nullopt;
    return parent;
}

std::string TZULOneWire::ArbiterPort()
{
    const std::optional<uint16_t> parent = ParentInstance();
    if (!parent) {
        // Said once, not at every reading; said again when the instance loses its arbiter anew.
        if (!noParentLogged_)
            Log(LOG_ERROR, ("Found no arbiter above " + SensorText() + ": it reads and searches the default port").c_str());
        noParentLogged_ = true;
        return {};
    }
    noParentLogged_ = false;
    return ReadPortSetting(settings_.get(), *parent);
}

void TZULOneWire::StartReading(uint32_t BusWideAt)
{
    TReadOptions options;
    options.Resolution = resolution_;
    options.ResolutionToEeprom = resolutionToEeprom_;
    options.Known = memory_.Known();
    options.AlarmHigh = alarm_.High;
    options.AlarmLow = alarm_.Low;
    // A bus-wide conversion is used only while it is fresh: a value is never older than one
    // update interval (a minute without timed updates).
    if (BusWideAt != 0) {
        const uint32_t age = ZULTickCount32() - BusWideAt;
        const uint32_t limit = static_cast<uint32_t>(config_.Interval > 0 && config_.Interval <= kMaxInterval ? config_.Interval : 1) * static_cast<uint32_t>(ZULIntervalUnitMs());
        options.BusWideConversion = age <= limit;
    }
    // The user interface, the timers and other instances run on while the sensor converts: the
    // reader's end comes back to this thread as a queued call. The call is made before the object
    // can go, since the instance joins the reader when it goes (EndReading).
    reader_ = std::make_unique<TReaderThread>(config_, variables_.get(), options, ArbiterPort(), [this] {
        QMetaObject::invokeMethod(&context_, [this] { EndReading(); }, Qt::QueuedConnection);
    });
}

void TZULOneWire::EndReading()
{
    if (!reader_) return;
    reader_->Join();
    const bool failed = !WithoutError([this] {
        if (!reader_->Success()) DebugLine("An Error occoured!");
        // A family code that several models share (0x3B) is told apart by what the device read.
        if (!reader_->Model().empty()) readModel_ = {std::string(ShortStringText(config_.DeviceID)), reader_->Model()};
        NoteReadReport(reader_->Found());
        const TReadingCause cause = reader_->Report().Cause;
        memory_.Learn(reader_->Success() && (cause == TReadingCause::None || cause == TReadingCause::NoVariable),
                      reader_->Found());
        if (reader_->Value()) JudgeAlarm(*reader_->Value(), reader_->Found());
        RecordReading(reader_->Success() ? reader_->Report()
                                         : ReadingFailure(TReadingCause::BusError, "an error was raised while reading"));
    });
    reader_.reset();
    working_ = false;
    HandBack(failed);
    WorkOnGrants();
}

void TZULOneWire::NoteReadReport(const TReadReport& report)
{
    if (!report.ResolutionIgnored) return;
    DebugLine("Resolution ignored by the sensor!");
    if (resolutionIgnoredLogged_) return; // once per setting, not at every reading
    resolutionIgnoredLogged_ = true;
    const std::string message = "The sensor " + std::string(ShortStringText(config_.DeviceID)) +
                                " ignores the resolution of " + std::to_string(resolution_) +
                                " bits and converts at " + std::to_string(report.ResolutionBits) + " bits";
    Log(LOG_WARNING, message.c_str());
}

std::string TZULOneWire::SensorText() const
{
    std::string name;
    TZULModuleInstance* record = nullptr;
    if (instanceControl_ && ZULSucceeded(instanceControl_->GetInstance(instanceID_, &record)) && record)
        name.assign(reinterpret_cast<const char*>(record->Name + 1), record->Name[0]);
    if (name.empty()) name = "#" + std::to_string(instanceID_);
    const std::string_view rom = ShortStringText(config_.DeviceID);
    return "\"" + name + "\" (ROM " + (rom.empty() ? std::string("none") : std::string(rom)) + ")";
}

void TZULOneWire::RecordReading(const TReadingReport& report)
{
    const int32_t failuresBefore = health_.Failures;
    const std::string causeBefore = health_.LastCause;
    switch (health_.Record(report, ZULNow())) {
    case TSensorHealth::TChange::Steady:
        break;
    case TSensorHealth::TChange::StartedFailing:
        Log(LOG_WARNING, ("Reading of " + SensorText() + " failed: " + report.Text() +
                          (health_.Failures > 1 ? "; " + std::to_string(health_.Failures) + " failures in a row" : ""))
                             .c_str());
        break;
    case TSensorHealth::TChange::CauseChanged:
        Log(LOG_WARNING, ("Reading of " + SensorText() + " still fails, now: " + report.Text() + "; " +
                          std::to_string(health_.Failures) + " failures in a row")
                             .c_str());
        break;
    case TSensorHealth::TChange::Recovered:
        Log(LOG_INFO, ("Reading of " + SensorText() + " recovered after " + std::to_string(failuresBefore) +
                       (failuresBefore == 1 ? " failed reading" : " failed readings") + " (" + causeBefore + ")")
                          .c_str());
        break;
    }
    health_.Save(settings_.get(), instanceID_);
    Declare(); // a move to another bus shows at the next reading
    if (auto* page = qobject_cast<TfrmPropertyPage*>(PropertyPage())) page->ShowHealth(health_);
}

void TZULOneWire::JudgeAlarm(float value, const TReadReport& found)
{
    const bool highDiffers = alarm_.High && found.DeviceHigh && *found.DeviceHigh != *alarm_.High;
    const bool lowDiffers = alarm_.Low && found.DeviceLow && *found.DeviceLow != *alarm_.Low;
    const auto setting = [](const std::optional<int>& t) { return t ? std::to_string(*t) : std::string("off"); };
    if ((highDiffers || lowDiffers) && !alarmBytesLogged_) {
        alarmBytesLogged_ = true; // once per setting
        Log(LOG_WARNING, ("The sensor " + SensorText() + " holds the alarm thresholds TH " + std::to_string(*found.DeviceHigh) +
                          " and TL " + std::to_string(*found.DeviceLow) + ", not the settings' " + setting(alarm_.High) + " and " + setting(alarm_.Low) +
                          "; its readings are judged by the settings")
                             .c_str());
    }
    const double now = ZULNow();
    const TSensorAlarm::TChange change = alarm_.Judge(value, now);
    char reading[32];
    std::snprintf(reading, sizeof reading, "%.2f \xC2\xB0" "C", static_cast<double>(value));
    if (change.Ended) {
        const auto seconds = static_cast<int64_t>((now - change.EndedSince) * 86400.0 + 0.5);
        Log(LOG_INFO, ("Alarm " + std::string(TSensorAlarm::StateText(change.EndedState)) + " of " + SensorText() +
                       " ended at " + reading + " after " + std::to_string(seconds) + " s")
                          .c_str());
    }
    if (change.Began) {
        const bool high = alarm_.State == TSensorAlarm::TState::High;
        Log(LOG_WARNING, ("Alarm " + std::string(alarm_.StateText()) + " of " + SensorText() + ": " + reading +
                          (high ? " at or above " + std::to_string(*alarm_.High) : " at or below " + std::to_string(*alarm_.Low)) +
                          " \xC2\xB0" "C")
                             .c_str());
    }
    if (change.Ended || change.Began || !alarmDeclared_) {
        alarm_.Save(settings_.get(), instanceID_);
        alarmDeclared_ = true;
    }
}

TZULOneWire::TDeclaration TZULOneWire::Declaration() const
{
    TDeclaration d;
    d.Rom = std::string(ShortStringText(config_.DeviceID));
    d.Family = config_.DeviceFamily;
    if (readModel_.first == d.Rom && !d.Rom.empty()) d.Model = readModel_.second;
    else if (const TOneWireFamily* family = FindOneWireFamily(config_.DeviceFamily)) d.Model = family->Model();
    d.Bus = ParentInstance().value_or(0);
    d.Period = config_.Interval > 0 && config_.Interval <= kMaxInterval ? static_cast<int32_t>(int64_t{config_.Interval} * ZULIntervalUnitMs() / 1000) : 0;
    TOneWireConfig config = config_; // shares the texts
    const auto familySlots = FamilySlots(config.DeviceFamily);
    for (size_t slot = 0; slot < familySlots.size() && slot < 4; ++slot) {
        const char* variable = ConfigVariable(config, static_cast<int>(slot) + 1);
        // Every slot of the families read is a temperature.
        if (variable && *variable) d.Variables.push_back({variable, familySlots[slot].Unit ? familySlots[slot].Unit : "", "temperature"});
    }
    return d;
}

void TZULOneWire::Declare()
{
    IZULSettings* settings = settings_.get();
    if (!settings) return;
    if (!alarmDeclared_) {
        alarm_.Save(settings, instanceID_); // as loaded: the next reading goes on from it
        alarmDeclared_ = true;
    }
    TDeclaration d = Declaration();
    if (declared_ == d) return;
    const char* const device[] = {kDeclaredPath, "Device"};
    settings->WriteString(instanceID_, device, 1, "Rom", d.Rom.c_str());
    settings->WriteInteger(instanceID_, device, 1, "Family", d.Family);
    settings->WriteString(instanceID_, device, 1, "Model", d.Model.c_str());
    settings->WriteInteger(instanceID_, device, 1, "Bus", d.Bus);
    settings->WriteInteger(instanceID_, device, 1, "Period", d.Period);
    // A variable the instance no longer feeds loses its declaration. The first time in a run the
    // paths are made anew (the old "Units" path goes too): the store may hold another run's. Later
    // the new keys come before the old ones go, so a reader never finds the sensor without its
    // variables.
    const char* const units[] = {kDeclaredPath, "Units"};
    const char* const kinds[] = {kDeclaredPath, "Kinds"};
    if (!declared_) {
        const char* const oldUnits[] = {"Units"};
        settings->DeletePath(instanceID_, oldUnits, 0);
        settings->DeletePath(instanceID_, units, 1);
        settings->DeletePath(instanceID_, kinds, 1);
    }
    if (!declared_ || declared_->Variables != d.Variables) {
        for (const TDeclaredVariable& v : d.Variables) {
            if (!v.Unit.empty()) settings->WriteString(instanceID_, units, 1, v.Identifier.c_str(), v.Unit.c_str());
            settings->WriteString(instanceID_, kinds, 1, v.Identifier.c_str(), v.Kind.c_str());
        }
        for (const TDeclaredVariable& v : declared_ ? declared_->Variables : std::vector<TDeclaredVariable>{})
            if (std::none_of(d.Variables.begin(), d.Variables.end(),
                             [&](const TDeclaredVariable& n) {
                                 // Keys compare without case, as the host stores them.
                                 return QString::fromStdString(n.Identifier)
                                            .compare(QString::fromStdString(v.Identifier), Qt::CaseInsensitive) == 0;
                             })) {
                settings->DeleteKey(instanceID_, units, 1, v.Identifier.c_str());
                settings->DeleteKey(instanceID_, kinds, 1, v.Identifier.c_str());
            }
    }
    declared_ = std::move(d);
}

void TZULOneWire::RunSearch()
{
    // The search is disarmed however it ends, an error included.
    struct Disarm {
        TZULOneWire* self;
        ~Disarm() { self->StopSearch(); }
    } disarm{this};

    TOneWireDevices devices;
    {
        TOneWireBase bus;
        if (bus.OpenPort(ArbiterPort())) {
            bus.GetDevices(devices, 0);
            // A search that broke off is no shorter bus: said here, in the log, and by the
            // detection's page; the devices met before the break are still offered.
            if (bus.LastFault().Cause != TReadingCause::None) {
                const std::string& why = bus.LastFault().Detail;
                DebugLine("Error searching the Bus!");
                DebugLine(why.c_str());
                Log(LOG_WARNING, ("Device search of " + SensorText() + " failed after " + std::to_string(devices.size()) +
                                  (devices.size() == 1 ? " device" : " devices") + ", so devices may be missing: " + why)
                                     .c_str());
                if (auto* page = qobject_cast<TfrmPropertyPage*>(PropertyPage()); page && page->DetectionForm())
                    page->DetectionForm()->SearchFailure = QString::fromStdString(why);
            }
        } else {
            DebugLine("Error opening Port!");
            if (!bus.PortError.empty()) DebugLine(bus.PortError.c_str());
        }
    } // the bus work ends here, before any callback runs

    // Decided before the first callback, since a callback may run the event loop (a message box)
    // while other instances change or go away.
    const TOneWireDevices offered = OfferedDevices(devices);
    for (const TOneWireDevice& device : offered) {
        if (!onDeviceFound_.Function) continue;
        onDeviceFound_.Function(onDeviceFound_.Context, &device, &searching_);
        if (!searching_) break;
    }
    if (searching_ && onSearchFinished_.Function) onSearchFinished_.Function(onSearchFinished_.Context);
}

TOneWireDevices TZULOneWire::OfferedDevices(const TOneWireDevices& devices) const
{
    if (devices.empty()) return {};

    // The configurations of the other instances of this module; a failed list counts as empty.
    struct Other {
        std::string deviceID;
        uint8_t family;
    };
    std::vector<Other> others;
    // The list's array is the caller's to free; its records stay the host's.
    ZULHeapPtr<TZULModuleInstance*> list;
    int32_t count = 0;
    if (instanceControl_ && info_ &&
        ZULSucceeded(instanceControl_->GetInstanceList(info_->ModuleGUID, list.put(), &count)) && list) {
        for (int32_t i = 0; i < count; ++i) {
            const TZULModuleInstance* entry = list[i];
            if (!entry || entry->InstanceID == instanceID_) continue;
            auto oneWire = ZULPtr<IZULOneWire>::query(entry->Module, IID_IZULOneWire);
            if (!oneWire)
                throw std::runtime_error("instance #" + std::to_string(entry->InstanceID) +
                                         " of this module does not answer IZULOneWire");
            TOneWireConfig config{};
            oneWire->GetConfiguration(&config);
            others.push_back({std::string(ShortStringText(config.DeviceID)), config.DeviceFamily});
        }
    }

    TOneWireDevices offered;
    for (const TOneWireDevice& device : devices) {
        const std::string_view rom = ShortStringText(device.RomText);
        bool elsewhere = false;
        for (const Other& other : others)
            if (other.family == device.Family && SameRomText(other.deviceID, rom)) {
                elsewhere = true;
                break;
            }
        if (!elsewhere) offered.push_back(device);
    }
    return offered;
}

void TZULOneWire::StopInstance()
{
    if (searching_) StopSearch();
    // A reading under way ends here, its thread joined, so that nothing of the instance runs on
    // once it is gone; its grant and those still waiting are answered, so the bus is not kept.
    stopping_ = true;
    EndReading();
    WorkOnGrants();
}

void TZULOneWire::DestroyMembers()
{
    updateTimer_.reset();
    for (int slot = 1; slot <= 4; ++slot) {
        std::free(ConfigVariable(config_, slot));
        ConfigVariable(config_, slot) = nullptr;
    }
}

QWidget* TZULOneWire::CreatePropertyPage() { return new TfrmPropertyPage(); }

void TZULOneWire::AttachPropertyPage(QWidget* page)
{
    if (auto* configurationPage = qobject_cast<TfrmPropertyPage*>(page)) {
        configurationPage->Attach(ZULPtr<IZULOneWire>::share(&face_), instanceControl_);
        configurationPage->ShowHealth(health_);
        // The page holds the instance alive until DetachOneWire, which drops the callback.
        configurationPage->AttachResolution({resolution_, resolutionToEeprom_, alarm_.High, alarm_.Low},
                                            [this](TfrmPropertyPage::TResolution r) {
                                                SetResolution(r.Bits, r.ToEeprom);
                                                SetAlarms(r.AlarmHigh, r.AlarmLow);
                                            });
    }
}

void TZULOneWire::DetachPropertyPage(QWidget* page)
{
    if (auto* configurationPage = qobject_cast<TfrmPropertyPage*>(page)) configurationPage->DetachOneWire();
}
