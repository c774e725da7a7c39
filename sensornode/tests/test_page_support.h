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

#include "HostKernel.h"
#include "SensorNode_Types.h"
#include "ZULPtr.h"

// A host on a data folder of its own that goes away with it.
class TPageHost {
public:
    TPageHost();
    ~TPageHost(); // shuts the host down: every instance is released
    TPageHost(const TPageHost&) = delete;
    TPageHost& operator=(const TPageHost&) = delete;

    zulhost::HostKernel* operator->() { return host_.get(); }
    zulhost::HostKernel& Kernel() { return *host_; }

    uint16_t AddInstance(const ZULGUID& module, const std::string& name, uint16_t parent = 0);
    ZULPtr<IZULOneWire> OneWire(uint16_t id);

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
    // A stored setting of an instance ("Settings" path); nothing when the key cannot be read.
    std::optional<std::string> StoredText(uint16_t id, const char* key);

    // Shows the instance's page as the host's "Configure..." does and returns it: the only
    // visible configuration page.
    QWidget* ShowPage(uint16_t id);

    // The value of a float variable; `missing` when it cannot be read.
    float Variable(const std::string& identifier, float missing = -1000.0f);

    // Log lines of one sender ("OneWire #5") so far.
    std::vector<std::string> LogOf(const std::string& sender);

private:
    std::filesystem::path dataFolder_;
    std::unique_ptr<zulhost::HostKernel> host_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// The visible configuration pages and detection forms, by object name.
std::vector<QWidget*> VisibleWindows(const QString& objectName);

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
