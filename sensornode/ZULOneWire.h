// TZULOneWire: the module class of the sensor plug-in. One instance stands for one 1-Wire device
// and feeds host variables from it. It never uses the bus without the arbiter's grant: on its
// update timer, and when a device search is armed, it requests the bus (601); on a grant naming
// it (602) it reads its device through a reader thread, or searches the bus, and hands the bus
// back (603) on every path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

#include "SensorNode_Types.h"
#include "UOneWireBase.h"
#include "USensorHealth.h"
#include "ZULInstance.h"

class TZULOneWire final : public TZULInstanceBase {
public:
    // [UI thread] Instance start-up: services, the update timer (disabled), LoadSettings (which
    // arms the timer), the debug window, "Interface Create".
    TZULOneWire(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info);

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

protected:
    IZULUnknown* FindInterface(const ZULGUID& iid) override;
    // [UI thread] The grant work shows forms and runs the event loop while it waits.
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
    std::string ArbiterPort() const;
    void UpdateTick();
    void WorkOnGrant(uint32_t BusWideAt);
    // BusWideAt: the tick count at which the arbiter finished a bus-wide conversion for this
    // grant, 0 when it did none.
    void ReadDevice(uint32_t BusWideAt);
    void NoteReadReport(const TReadReport& report);
    void RunSearch();
    // Counts a reading in the health, keeps it, and logs a sensor that starts failing, fails for
    // another cause or recovers.
    void RecordReading(const TReadingReport& report);
    // Writes the declaration (Declared/Device, Units, Kinds) when it changed since the last write.
    void Declare();
    // "Kitchen" (ROM 840000045A1B2C28): how a log line names the sensor.
    std::string SensorText() const;
    // The devices of the list that no other instance of this module has configured.
    TOneWireDevices OfferedDevices(const TOneWireDevices& devices) const;

    OneWireFace face_{this};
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
    std::optional<TDeclaration> declared_; // as written last, this run
};
