// TfrmPropertyPage: the configuration page of a sensor instance. It shows the device the instance
// reads, lets the user choose a host variable for each slot the device's family offers (through
// the host's variable selector), sets the update interval, runs device detection and opens the
// instance's debug window.
//
// The page works on a copy of the instance's configuration, fetched each time it becomes
// visible, and hands it back with SetConfiguration on Apply. The copy's variable texts are the
// instance's own heap blocks (lent by GetConfiguration): Apply re-sizes them in place with
// AssignText and gives them straight back, so the instance then owns exactly what the page shows.
//
// References: the instance's IZULOneWire, from ShowPropertyPage until HidePropertyPage (a shown
// page keeps its instance alive), and its IZULInstanceControl, until the page is destroyed.
// [UI thread: every operation]
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <QWidget>

#include "SensorNode_Types.h"
#include "ZULPtr.h"

namespace Ui { class frmPropertyPage; }
class QLabel;
class TfrmNewDevice;
struct TSensorHealth;


class TfrmPropertyPage : public QWidget {
    Q_OBJECT
public:
    // Builds the page hidden, without an owner (FormCreate).
    explicit TfrmPropertyPage(QWidget* parent = nullptr);
    ~TfrmPropertyPage() override;

    // Called by ShowPropertyPage each time before the page is shown.
    void Attach(ZULPtr<IZULOneWire> oneWire, ZULPtr<IZULInstanceControl> instanceControl);
    // Called by HidePropertyPage: the page lets go of its instance.
    void DetachOneWire();

    // The Resolution setting (9 to 12 bits, 0 to leave the sensor as it is) and whether a change
    // goes to the EEPROM: shown by the next FormShow, handed to `apply` on Apply. Given with
    // every Attach; DetachOneWire drops `apply`.
    // The alarm thresholds travel with it (none: off), written to the sensor in the same step.
    struct TResolution {
        int32_t Bits = 0;
        bool ToEeprom = false;
        std::optional<int> AlarmHigh;
        std::optional<int> AlarmLow;
    };
    void AttachResolution(TResolution resolution, std::function<void(TResolution)> apply);
    IZULOneWire* OneWire() const { return oneWire_.get(); }

    // The configuration copy the page shows and applies.
    const TOneWireConfig& Config() const { return config_; }

    // The form's component with exactly this name (letter case counts), or null.
    QObject* FindControl(const QString& name) const;
    // Redraws the slot rows, edID and mmDesc from the copy; empties the four variable edits.
    void RefreshPage();

    // Runs the host's variable selector through a temporary PickList instance, which is deleted
    // on every path once made. On success `identifier` holds the chosen variable's identifier.
    static ZULResult PickVariable(IZULInstanceControl* instanceControl, uint8_t allowedTypes,
                                  std::string& identifier);

    // Shows how the instance's readings have gone in lblHealth: the last good reading, failures in
    // a row, CRC errors and retries, the last cause; the full figures in its tool tip.
    void ShowHealth(const TSensorHealth& health);

    // The detection form while device detection runs, else null.
    TfrmNewDevice* DetectionForm() const { return frmNewDevice_.get(); }

public slots:
    void FormShow();
    void btnSelectVarClick();
    void btnApplyClick();
    void btnOKClick();
    void btnDebugClick();
    void btnDeviceSetupClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override; // the close box: hidden, nothing applied

private:
    void FormCreate();
    uint8_t SlotCount() const;
    QString SlotCaption(int slot) const; // slot 0 to 3, below SlotCount()
    uint8_t SlotType(int slot) const;
    void SelectVariable(int row); // row 1 to 4

    std::unique_ptr<Ui::frmPropertyPage> ui_;
    TOneWireConfig config_{};
    ZULPtr<IZULOneWire> oneWire_;
    ZULPtr<IZULInstanceControl> instanceControl_;
    std::unique_ptr<TfrmNewDevice> frmNewDevice_;
    TResolution resolution_;
    std::function<void(TResolution)> applyResolution_;
    bool positioned_ = false;
};
