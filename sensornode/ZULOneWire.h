// TZULOneWire: the module class of the sensor plug-in. One instance stands for one 1-Wire device
// and feeds host variables from it. It never uses the bus without the arbiter's grant: on its
// update timer, and when a device search is armed, it requests the bus (601); on a grant naming
// it (602) it reads its device through a reader thread, or searches the bus, and hands the bus
// back (603) on every path, once per grant. A reading does not hold up the UI thread: the grant
// handler starts the reader and returns, and the instance carries on when the reader is done.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QTimer>

#include "SensorNode_Types.h"
#include "UOneWireBase.h"
#include "USensorAlarm.h"
#include "USensorHealth.h"
#include "USensorMemory.h"
#include "ZULInstance.h"

class TReaderThread;

class TZULOneWire final : public TZULInstanceBase {
public:
    // [UI thread] Instance start-up: services, the update timer (disabled), LoadSettings (which
    // arms the timer), the debug window, "Interface Create".
    TZULOneWire(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info);
    ~TZULOneWire() override;

    // IZULModule [UI thread]
    ZULResult LoadSettings() override;
    ZULResult SaveSettings() override;

    // IZULOneWire [UI thread]
    ZULResult GetConfiguration(TOneWireConfig* config);
    ZULResult SetConfiguration(TOneWireConfig config);
    ZULResult StartSearch(TDeviceFoundCallback found, TSearchFinishedCallback finished);
    ZULResult StopSearch();
    ZULResult ShowDebug();

    bool Searching() const { return searching_; }
    // Whether the work on a grant is under way: a search, or a reading whose reader has not
    // reported back yet.
    bool Working() const { return working_; }
    const QTimer& UpdateTimer() const { return *updateTimer_; }
    const TSensorHealth& Health() const { return health_; }

    // The settings path under which the instance tells the host what it is (docs/declarations.md):
    // Device (Rom, Family, Model, Bus, Period), Units and Kinds (key the variable's identifier),
    // Health (USensorHealth.h).
    static constexpr const char* kDeclaredPath = "Declared";
    struct TDeclaredVariable {
        std::string Identifier, Unit, Kind;
        bool operator==(const TDeclaredVariable&) const = default;
    };
    struct TDeclaration {
        std::string Rom;
        int32_t Family = 0;
        std::string Model;
        int32_t Bus = 0; // the arbiter's instance ID
        int32_t Period = 0; // seconds between timed readings
        std::vector<TDeclaredVariable> Variables;
        bool operator==(const TDeclaration&) const = default;
    };
    // What the configuration declares now. [UI thread]
    TDeclaration Declaration() const;

    // The longest update interval in minutes: its period in milliseconds still fits 31 bits.
    static constexpr int32_t kMaxInterval = 32000;

    // The resolution setting: 9 to 12 bits, or 0 to leave the sensor as it is; and whether a
    // changed resolution is also copied to the sensor's EEPROM. [UI thread]
    int32_t Resolution() const { return resolution_; }
    bool ResolutionToEeprom() const { return resolutionToEeprom_; }
    void SetResolution(int32_t bits, bool toEeprom);
    // The alarm thresholds AlarmHigh and AlarmLow (whole degrees, -55 to 125; none: no alarm),
    // written to the sensor with the resolution and judged by every reading. [UI thread]
    const TSensorAlarm& Alarm() const { return alarm_; }
    void SetAlarms(std::optional<int> high, std::optional<int> low);

protected:
    IZULUnknown* FindInterface(const ZULGUID& iid) override;
    // [UI thread] A search shows forms within the grant; a reading runs on a thread of its own.
    ZULResult ReceiveHandler(uint16_t sender, ZULTargets targets, int32_t message, int32_t data,
                             int32_t extra) override;
    void StopInstance() override;
    void DestroyMembers() override;

    // The configuration page: made once without an owner, handed this instance's IZULOneWire and
    // IZULInstanceControl at every showing; the IZULOneWire reference is taken back on hiding,
    // since a shown page keeps its instance alive. [UI thread]
    QWidget* CreatePropertyPage() override;
    void AttachPropertyPage(QWidget* page) override;
    void DetachPropertyPage(QWidget* page) override;

private:
    struct OneWireFace final : TZULModuleFace<IZULOneWire> {
        using TZULModuleFace::TZULModuleFace;
        TZULOneWire* self() const { return static_cast<TZULOneWire*>(owner_); }
        ZULResult GetConfiguration(TOneWireConfig* c) override { return self()->GetConfiguration(c); }
        ZULResult SetConfiguration(TOneWireConfig c) override { return self()->SetConfiguration(c); }
        ZULResult StartSearch(TDeviceFoundCallback f, TSearchFinishedCallback e) override { return self()->StartSearch(f, e); }
        ZULResult StopSearch() override { return self()->StopSearch(); }
        ZULResult ShowDebug() override { return self()->ShowDebug(); }
    };

    // [UI thread] The port of this instance's arbiter (its `Port` setting); "" for the default.
    // The arbiter is the parent instance, asked of the kernel or found in the instance's record;
    // an instance without one says so in the log, once, and uses the default port.
    std::string ArbiterPort();
    std::optional<uint16_t> ParentInstance() const;
    void UpdateTick();
    // MSG_SESSION_REQUEST, unless a request of this instance still waits for its grant.
    void RequestSession();
    // Works on the grants that have come, one at a time, until one leaves a reading running.
    void WorkOnGrants();
    // BusWideAt: the tick count at which the arbiter finished a bus-wide conversion for this
    // grant, 0 when it did none. Starts the reader and returns.
    void StartReading(uint32_t BusWideAt);
    // The reader is done (or the instance is going): the reading is recorded and the bus handed
    // back. Does nothing when no reading runs.
    void EndReading();
    // MSG_SESSION_READY, and "Send Ready Signal!" when the work ended without an error raised.
    void HandBack(bool failed);
    // Runs a part of the work on a grant; an error raised in it is logged and ends that part.
    // False when one was raised.
    bool WithoutError(const std::function<void()>& work);
    void NoteReadReport(const TReadReport& report);
    void RunSearch();
    // Counts a reading in the health, keeps it, and logs a sensor that starts failing, fails for
    // another cause or recovers.
    void RecordReading(const TReadingReport& report);
    // Judges a good reading by the thresholds, declares the alarm state and logs an alarm that
    // begins or ends; says once per setting that the device holds other thresholds.
    void JudgeAlarm(float value, const TReadReport& found);
    // Writes the declaration (Declared/Device, Units, Kinds) when it changed since the last write.
    void Declare();
    // "Kitchen" (ROM 840000045A1B2C28): how a log line names the sensor.
    std::string SensorText() const;
    // The devices of the list that no other instance of this module has configured.
    TOneWireDevices OfferedDevices(const TOneWireDevices& devices) const;

    OneWireFace face_{this};
    // What the reader reports back to: its Done queues a call on this object, which runs on the
    // UI thread, and which the object drops when it goes.
    QObject context_;
    std::unique_ptr<TReaderThread> reader_;
    bool working_ = false;          // a grant's work is under way; later grants wait in grants_
    std::deque<uint32_t> grants_;   // grants not yet worked on: their BusWideAt
    bool stopping_ = false;         // shut-down: grants are answered without bus work
    bool noParentLogged_ = false;
    TOneWireConfig config_{};
    bool searching_ = false;
    TDeviceFoundCallback onDeviceFound_{};
    TSearchFinishedCallback onSearchFinished_{};
    std::unique_ptr<QTimer> updateTimer_;
    int32_t resolution_ = 0;
    bool resolutionToEeprom_ = false;
    bool resolutionKeysStored_ = false; // the keys exist in the store: a 0 is written back too
    bool resolutionIgnoredLogged_ = false;
    TSensorHealth health_;
    TSensorAlarm alarm_;
    bool alarmKeysStored_ = false;
    bool alarmBytesLogged_ = false;
    bool alarmDeclared_ = false; // Declared/Alarm written this run
    std::optional<TDeclaration> declared_; // as written last, this run
    std::pair<std::string, std::string> readModel_; // ROM id and the model its last reading saw
    TSensorMemory memory_; // the sensor as the last readings found it
    // A request has gone to the arbiter and its grant has not come yet: the instance does not
    // ask again meanwhile, so it stands in the arbiter's queue once at most.
    bool requested_ = false;
    bool requestAfterWork_ = false; // asked while it held the bus: the request follows the hand-back
};
