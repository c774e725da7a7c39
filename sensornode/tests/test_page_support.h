// Shared by the configuration page and detection tests: a real host kernel with its window side
// on (so the variable selector asks its dialog seam), the SensorNode and BusGate plug-ins of this
// build, and a watcher that answers the modal message boxes the plug-in shows.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SensorNode_Types.h"
#include "TestHost.h"
#include "ZULPtr.h"

// The shared test host with its window side on, and what the page tests set and read through
// the sensor's own interface.
class TPageHost : public zultest::TestHost {
public:
    // The plug-ins of this build; the selector's dialog is asked, through HostDialogs.
    TPageHost() : TestHost({.pluginFolder = {}, .headless = false}) {}

    zulhost::HostKernel& Kernel() { return Host(); }

    ZULPtr<IZULOneWire> OneWire(uint16_t id) { return InterfaceOf<IZULOneWire>(id, IID_IZULOneWire); }

    // Sets an instance's device, interval and variable texts (null: the slot stays as it is).
    struct TSetup {
        std::string DeviceID;
        uint8_t Family = 0;
        int32_t Interval = 0;
        const char* Variables[4] = {nullptr, nullptr, nullptr, nullptr};
    };
    void Configure(uint16_t id, const TSetup& setup);
    // The instance's configuration; the texts are the instance's, valid until it changes them.
    TOneWireConfig Config(uint16_t id);
};

// The visible configuration pages and detection forms, by object name.
using zultest::VisibleWindows;

template <class T>
T* Control(QWidget* form, const char* name)
{
    return form ? form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Answers every modal message box while it lives (OK), recording each. Runs `onDetectionForm`
// once for each detection form that is seen waiting for the bus (visible, its page disabled).
class TDialogWatcher {
public:
    struct TBox {
        QMessageBox::Icon Icon;
        QString Text;
    };

    TDialogWatcher();
    ~TDialogWatcher();

    std::function<void(QWidget* form)> onDetectionForm;
    // Detection forms seen waiting.
    int DetectionWaits = 0;

    const std::vector<TBox>& Boxes() const { return boxes_; }

private:
    void Poll();

    QTimer timer_;
    std::vector<TBox> boxes_;
    QPointer<QWidget> seenForm_;
};

// Saves a picture of a widget into the build's screenshot folder.
bool SaveScreenshot(QWidget* widget, const std::string& fileName);
