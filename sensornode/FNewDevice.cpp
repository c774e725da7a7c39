#include "FNewDevice.h"

#include "ui_FNewDevice.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QHideEvent>
#include <QShowEvent>

#include "FPropertyPage.h"
#include "UFormSupport.h"
#include "OneWireRomText.h"
#include "SupportedFamilies.h"
#include "UserDialogs.h"

namespace {

// A red cross on a round grey button face.
QPixmap AbortGlyph()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 20, 20), 1));
    p.setBrush(QColor(215, 40, 40));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    return pixmap;
}

} // namespace

TfrmNewDevice::TfrmNewDevice(QWidget* owner)
    : QWidget(nullptr, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint), ui_(std::make_unique<Ui::frmNewDevice>()),
      owner_(owner)
{
    ui_->setupUi(this);
    FormCreate();
}

TfrmNewDevice::~TfrmNewDevice()
{
    // FormDestroy. Once disarmed, the instance's next grant reads its device instead of searching.
    if (oneWire_) oneWire_->StopSearch();
}

void TfrmNewDevice::FormCreate()
{
    DeviceFound = false;
    Aborted = false;

    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(284, 114);

    SetFormFont(this, ui_->Label1);
    for (QLabel* label : {ui_->Label2, ui_->Label3}) FitLabelToWidth(label, width() - label->x() - 4);
    MakePanelWhite(ui_->Panel1);

    ui_->btnAbort->setIcon(QIcon(AbortGlyph()));
    connect(ui_->btnAbort, &QPushButton::clicked, this, &TfrmNewDevice::btnAbortClick);
}

void TfrmNewDevice::SetOneWire(ZULPtr<IZULOneWire> oneWire) { oneWire_ = std::move(oneWire); }

void TfrmNewDevice::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmNewDevice::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) emit Hidden();
}

void TfrmNewDevice::FormShow()
{
    if (!positioned_) {
        CentreOn(this, owner_);
        positioned_ = true;
    }
}


void TfrmNewDevice::btnAbortClick()
{
    Aborted = true;
    close();
}

void TfrmNewDevice::StartDetection()
{
    if (!oneWire_) return;
    oneWire_->StartSearch(TDeviceFoundCallback{&TfrmNewDevice::DeviceFoundEntry, this},
                          TSearchFinishedCallback{&TfrmNewDevice::SearchFinishedEntry, this});
}

void TfrmNewDevice::HandleDeviceFound(const TOneWireDevice& device, bool& searching)
{
    if (!IsSupportedFamily(device.Family)) {
        // Modal: the bus stays granted to the instance until the user has read it.
        // The family in hex, as tmexctl and the ROM id text show it.
        UserDialogs::ShowMessage(this, UserDialogs::MessageKind::Warning,
                                 QStringLiteral("Not supported Device was found! Family:0x") +
                                     QString::fromStdString(RomByteText(device.Family)));
        return;
    }
    DeviceFound = true;
    FoundDevice = device;
    searching = false; // ends the search without its end callback
    close();
    UserDialogs::Beep();
}

void TfrmNewDevice::HandleSearchFinished() { close(); }

void TfrmNewDevice::DeviceFoundEntry(void* context, const TOneWireDevice* device, bool* searching)
{
    if (!context || !device || !searching) return;
    static_cast<TfrmNewDevice*>(context)->HandleDeviceFound(*device, *searching);
}

void TfrmNewDevice::SearchFinishedEntry(void* context)
{
    if (context) static_cast<TfrmNewDevice*>(context)->HandleSearchFinished();
}
