// TfrmNewDevice: the small form of device detection. It arms a device search on the page's
// instance and waits; when the arbiter grants the bus, the instance searches and offers each
// device that no other instance has configured, and the form takes the first one whose family
// the plug-in supports, then closes. The configuration page drives it (btnDeviceSetupClick) and
// copies the device it took.
//
// The form is a top-level tool window without a Qt parent: the page disables itself while the
// detection runs, and a disabled widget disables its child windows too, "Abort" included. The
// page owns the form all the same and destroys it when the detection is over.
// [UI thread: every operation]
#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "SensorNode_Types.h"
#include "ZULPtr.h"

namespace Ui { class frmNewDevice; }

class TfrmNewDevice : public QWidget {
    Q_OBJECT
public:
    // Builds the form hidden (FormCreate); `owner` is the window it is centred on when shown.
    explicit TfrmNewDevice(QWidget* owner = nullptr);
    // FormDestroy: disarms the instance's search, whatever state the detection is in.
    ~TfrmNewDevice() override;

    // The instance whose bus is searched; held until the form is destroyed.
    void SetOneWire(ZULPtr<IZULOneWire> oneWire);

    // Arms the search on the instance, with the two handlers below bound to this form. The
    // instance requests the bus at once; the handlers run within its grant.
    void StartDetection();
    // A device that no other instance has configured: a supported one is taken and ends the
    // search; any other is reported by a warning box and passed over.
    void HandleDeviceFound(const TOneWireDevice& device, bool& searching);
    // The search walked all devices without taking one.
    void HandleSearchFinished();

    // The outcome, read by the page once the form has closed.
    bool DeviceFound = false;       // a supported device was taken into FoundDevice
    bool Aborted = false;           // the user pressed "Abort"
    TOneWireDevice FoundDevice{};   // valid when DeviceFound
    // Why the instance's search broke off part-way, set by the instance before it offers the
    // devices it met; empty when the search walked the whole bus (or did not start).
    QString SearchFailure;

public slots:
    void btnAbortClick();

signals:
    // The form was closed or hidden by the program or the user (not merely minimised).
    void Hidden();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormCreate();
    void FormShow();

    static void DeviceFoundEntry(void* context, const TOneWireDevice* device, bool* searching);
    static void SearchFinishedEntry(void* context);

    std::unique_ptr<Ui::frmNewDevice> ui_;
    QPointer<QWidget> owner_;
    ZULPtr<IZULOneWire> oneWire_;
    bool positioned_ = false;
};
