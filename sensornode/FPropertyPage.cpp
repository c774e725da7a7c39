#include "FPropertyPage.h"

#include "ui_FPropertyPage.h"

#include <cstring>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

#include "FNewDevice.h"
#include "OneWireFamilies.h"
#include "OneWireRomId.h"
#include "OneWireRomText.h"
#include "PickList_Types.h"
#include "SupportedFamilies.h"
#include "UFormSupport.h"
#include "USensorHealth.h"
#include "UZULTypes.h"
#include "UserDialogs.h"
#include "ZULDateTime.h"
#include "ZULHeap.h"

namespace {

constexpr int kSlotRows = 4;

const QColor kYellow(255, 255, 0); // transparent colour of the "New Device" glyph


// The plug-in's icon: a thermometer on a 1-Wire line.
QPixmap PluginIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.drawLine(QPointF(1, 27), QPointF(31, 27));
    p.setPen(QPen(QColor(90, 90, 90), 1.2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(12.5, 2.5, 7, 20), 3.5, 3.5);
    p.drawEllipse(QRectF(10, 17, 12, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 30, 30));
    p.drawRect(QRectF(14.5, 9, 3, 12));
    p.drawEllipse(QRectF(12, 19, 8, 8));
    p.setPen(QPen(QColor(90, 90, 90), 1));
    for (int y : {6, 9, 12, 15}) p.drawLine(QPointF(20, y), QPointF(23, y));
    return pixmap;
}

// The update interval's icon: a clock face.
QPixmap ClockIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 70, 140), 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    for (int i = 0; i < 12; ++i) {
        p.save();
        p.translate(16, 16);
        p.rotate(30.0 * i);
        p.drawLine(QPointF(0, -11), QPointF(0, -9));
        p.restore();
    }
    p.setPen(QPen(QColor(20, 20, 20), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 16), QPointF(16, 8));
    p.drawLine(QPointF(16, 16), QPointF(22, 19));
    return pixmap;
}

// "New Device": a chip with a yellow star of newness, drawn on yellow as its transparent colour.
QPixmap NewDeviceGlyph()
{
    return GlyphWithTransparentColour(kYellow, [](QPainter& p) {
        p.setPen(QColor(20, 20, 20));
        p.setBrush(QColor(60, 60, 60));
        p.drawRect(2, 5, 10, 8);
        for (int x : {4, 7, 10}) {
            p.drawLine(x, 3, x, 4);
            p.drawLine(x, 14, x, 15);
        }
        p.setPen(QColor(200, 120, 0));
        p.drawLine(13, 0, 13, 6);
        p.drawLine(10, 3, 15, 3);
        p.drawLine(11, 1, 15, 5);
        p.drawLine(15, 1, 11, 5);
    });
}


// "List All Variables": three list lines with bullets.
QPixmap ListGlyph()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    for (int y : {3, 7, 11}) {
        p.fillRect(2, y, 2, 2, QColor(30, 70, 140));
        p.fillRect(6, y, 8, 2, QColor(60, 60, 60));
    }
    return pixmap;
}

QString RowName(const char* prefix, int row) { return QLatin1String(prefix) + QString::number(row); }

} // namespace


TfrmPropertyPage::TfrmPropertyPage(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), ui_(std::make_unique<Ui::frmPropertyPage>())
{
    ui_->setupUi(this);
    FormCreate();
}

// The detection form goes first (its FormDestroy disarms the search), then the references.
TfrmPropertyPage::~TfrmPropertyPage() = default;

void TfrmPropertyPage::FormCreate()
{
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(443, 471);

    SetFormFont(this, ui_->Label1);
    // "Update within an Interval of" ends where the interval's edit begins.
    FitLabelToWidth(ui_->Label8, ui_->udInterval->x() - ui_->Label8->x() - 4);

    MakePanelWhite(ui_->pTop);
    ui_->Image1->setPixmap(PluginIcon());
    ui_->Image2->setPixmap(ClockIcon());

    // The description reads as part of the group box: button face, no frame.
    QPalette face = ui_->mmDesc->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        face.setColor(group, QPalette::Base, face.color(group, QPalette::Button));
    ui_->mmDesc->setPalette(face);

    // The spin box is edit and up-down in one: its edit carries the edit's name, so that the
    // interval is found as "edInterval" and "udInterval" alike.
    if (QLineEdit* edit = ui_->udInterval->findChild<QLineEdit*>()) edit->setObjectName(QStringLiteral("edInterval"));
    ui_->udInterval->setValue(0);

    ui_->btnDeviceSetup->setIcon(QIcon(NewDeviceGlyph()));
    ui_->btnOK->setIcon(QIcon(OkGlyph()));
    ui_->btnApply->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    ui_->btnDebug->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    const QIcon list(ListGlyph());
    for (int row = 1; row <= kSlotRows; ++row) {
        auto* button = qobject_cast<QAbstractButton*>(FindControl(RowName("btnSelectVar", row)));
        if (!button) continue;
        button->setIcon(list);
        connect(button, &QAbstractButton::clicked, this, &TfrmPropertyPage::btnSelectVarClick);
    }
    connect(ui_->btnApply, &QAbstractButton::clicked, this, &TfrmPropertyPage::btnApplyClick);
    connect(ui_->btnOK, &QAbstractButton::clicked, this, &TfrmPropertyPage::btnOKClick);
    connect(ui_->btnDeviceSetup, &QAbstractButton::clicked, this, &TfrmPropertyPage::btnDeviceSetupClick);

    connect(ui_->btnDebug, &QAbstractButton::clicked, this, &TfrmPropertyPage::btnDebugClick);
    ui_->btnDebug->setVisible(true);
}

void TfrmPropertyPage::Attach(ZULPtr<IZULOneWire> oneWire, ZULPtr<IZULInstanceControl> instanceControl)
{
    oneWire_ = std::move(oneWire);
    instanceControl_ = std::move(instanceControl);
}

void TfrmPropertyPage::DetachOneWire()
{
    oneWire_.reset();
    applyResolution_ = nullptr;
}

void TfrmPropertyPage::AttachResolution(TResolution resolution, std::function<void(TResolution)> apply)
{
    resolution_ = resolution;
    applyResolution_ = std::move(apply);
}

QObject* TfrmPropertyPage::FindControl(const QString& name) const
{
    // findChild compares names exactly; the form's components are all below it.
    return findChild<QObject*>(name);
}

void TfrmPropertyPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window restored by the window system is no new showing of the page.
    if (!event->spontaneous()) FormShow();
}

void TfrmPropertyPage::FormShow()
{
    if (!positioned_) {
        ::CentreOnMainWindow(this);
        positioned_ = true;
    }
    // Edits that were not applied are dropped here.
    if (oneWire_) oneWire_->GetConfiguration(&config_);
    RefreshPage();
    // Every slot that holds a text shows it, also a row the family does not offer.
    for (int row = 1; row <= kSlotRows; ++row) {
        const char* text = ConfigVariable(config_, row);
        if (!text) continue;
        if (auto* edit = qobject_cast<QLineEdit*>(FindControl(RowName("edVariable", row))))
            edit->setText(QString::fromUtf8(text));
    }
    ui_->udInterval->setValue(static_cast<int16_t>(config_.Interval & 0xFFFF));
    // Item 0 leaves the sensor as it is, items 1 to 4 are 9 to 12 bits.
    const int bits = resolution_.Bits;
    ui_->cbResolution->setCurrentIndex(bits >= 9 && bits <= 12 ? bits - 8 : 0);
    ui_->chkResolutionToEeprom->setChecked(resolution_.ToEeprom);
    // The spin box's minimum, one below the range, is "off".
    ui_->udAlarmHigh->setValue(resolution_.AlarmHigh.value_or(ui_->udAlarmHigh->minimum()));
    ui_->udAlarmLow->setValue(resolution_.AlarmLow.value_or(ui_->udAlarmLow->minimum()));
}

void TfrmPropertyPage::closeEvent(QCloseEvent* event)
{
    // The close box hides the page; the copy is dropped at the next showing.
    event->accept();
}

uint8_t TfrmPropertyPage::SlotCount() const { return FamilySlotCount(config_.DeviceFamily); }

QString TfrmPropertyPage::SlotCaption(int slot) const
{
    return QString::fromUtf8(FamilySlots(config_.DeviceFamily)[slot].Caption);
}

uint8_t TfrmPropertyPage::SlotType(int slot) const { return FamilySlots(config_.DeviceFamily)[slot].VarType; }

void TfrmPropertyPage::RefreshPage()
{
    const int count = SlotCount();
    for (int row = 1; row <= kSlotRows; ++row) {
        auto* label = qobject_cast<QLabel*>(FindControl(RowName("lblVar", row)));
        auto* edit = qobject_cast<QLineEdit*>(FindControl(RowName("edVariable", row)));
        auto* button = qobject_cast<QAbstractButton*>(FindControl(RowName("btnSelectVar", row)));
        const bool offered = row <= count;
        if (label) label->setText(offered ? SlotCaption(row - 1) : QStringLiteral("N/A"));
        if (edit) edit->clear();
        if (button) button->setEnabled(offered);
    }
    const std::string_view deviceID = ShortStringText(config_.DeviceID);
    // The same device as the kernel names it, beside the ROM id text, for a user who knows that one.
    ui_->lblKernelID->setText(QString::fromStdString(onewire::KernelRomId(deviceID)));
    if (deviceID.empty()) {
        ui_->edID->setText(QStringLiteral("Not Configured"));
        return;
    }
    ui_->edID->setText(QString::fromLatin1(deviceID.data(), static_cast<qsizetype>(deviceID.size())));
    ui_->mmDesc->setPlainText(QString::fromStdString(Cp1252ToUtf8(GetFamilyDescription(config_.DeviceFamily))));
    const TOneWireFamily* family = FindOneWireFamily(config_.DeviceFamily);
    ui_->mmDesc->setToolTip(family && family->Accuracy > 0
                                ? QStringLiteral("Accuracy \u00B1%1 \u00B0C from -10 to +85 \u00B0C").arg(family->Accuracy)
                                : QString());
}

void TfrmPropertyPage::btnSelectVarClick()
{
    auto* button = qobject_cast<QAbstractButton*>(sender());
    if (!button) return;
    SelectVariable(button->property("Tag").toInt() + 1);
}

void TfrmPropertyPage::SelectVariable(int row)
{
    if (row < 1 || row > kSlotRows || row > SlotCount()) return;
    const uint8_t allowedTypes = static_cast<uint8_t>(1u << SlotType(row - 1));
    // The selector is modal: the host may take the page away while it is open.
    QPointer<TfrmPropertyPage> self(this);
    const ZULPtr<IZULInstanceControl> control = instanceControl_;
    std::string identifier;
    const ZULResult result = PickVariable(control.get(), allowedTypes, identifier);
    if (!self || ZULFailed(result)) return; // cancelled or failed: the edit stays, nothing is said
    if (auto* edit = qobject_cast<QLineEdit*>(FindControl(RowName("edVariable", row))))
        edit->setText(QString::fromStdString(identifier));
}

ZULResult TfrmPropertyPage::PickVariable(IZULInstanceControl* instanceControl, uint8_t allowedTypes,
                                         std::string& identifier)
{
    if (!instanceControl) return ZUL_E_FAIL;
    TZULModuleInstance* record = nullptr;
    ZULResult result = instanceControl->CreateInstance(MODULE_GUID_PICKLIST, &record, 0);
    if (ZULFailed(result)) return result;
    if (!record) return ZUL_E_FAIL;
    // The record is the host's and loses its module when the instance is deleted: keep the ID.
    const uint16_t temporaryID = record->InstanceID;

    ZULPtr<IZULPickList> pickList;
    result = record->Module ? record->Module->QueryInterface(IID_IZULPickList, pickList.putVoid()) : ZUL_E_FAIL;
    if (ZULSucceeded(result) && !pickList) result = ZUL_E_FAIL;
    if (ZULFailed(result)) {
        instanceControl->DeleteInstance(temporaryID);
        return result;
    }

    ZULHeapPtr<char> text;
    result = pickList->SelectVariable(allowedTypes, text.put());
    if (ZULSucceeded(result)) {
        if (text) identifier = text.get();
        else result = ZUL_E_FAIL; // a choice without an identifier is none
    }

    instanceControl->DeleteInstance(temporaryID);
    pickList.reset();
    return result;
}

void TfrmPropertyPage::btnApplyClick()
{
    if (!oneWire_) return;
    // Everything the user set is read first, so that from the first AssignText to
    // SetConfiguration nothing runs that could touch the instance's texts.
    ui_->udInterval->interpretText();
    QByteArray texts[kSlotRows];
    for (int row = 1; row <= kSlotRows; ++row)
        if (auto* edit = qobject_cast<QLineEdit*>(FindControl(RowName("edVariable", row))))
            texts[row - 1] = edit->text().toUtf8();
    const int16_t position = static_cast<int16_t>(ui_->udInterval->value());

    // The instance's texts as they are now: the copy lent them when the page was shown, but the
    // instance may have replaced (and freed) them since, for instance by LoadSettings.
    TOneWireConfig current{};
    oneWire_->GetConfiguration(&current);
    for (int row = 1; row <= kSlotRows; ++row) {
        ConfigVariable(config_, row) = ConfigVariable(current, row);
        // Re-sizes the instance's block in place, or makes one for a slot never set.
        AssignText(ConfigVariable(config_, row), texts[row - 1].constData());
    }
    config_.Interval = position;
    const int item = ui_->cbResolution->currentIndex();
    const auto threshold = [](const QSpinBox* box) {
        return box->value() == box->minimum() ? std::nullopt : std::optional<int>(box->value());
    };
    const TResolution resolution{item > 0 ? item + 8 : 0, ui_->chkResolutionToEeprom->isChecked(),
                                 threshold(ui_->udAlarmHigh), threshold(ui_->udAlarmLow)};
    oneWire_->SetConfiguration(config_); // hands the blocks back: they stay the instance's
    if (applyResolution_) {
        resolution_ = resolution;
        applyResolution_(resolution);
    }
}

void TfrmPropertyPage::btnOKClick()
{
    btnApplyClick();
    close();
}

void TfrmPropertyPage::btnDebugClick()
{
    if (oneWire_) oneWire_->ShowDebug();
}

void TfrmPropertyPage::btnDeviceSetupClick()
{
    if (!oneWire_ || frmNewDevice_) return;
    // The wait below runs the event loop: the host may take the page away meanwhile (the user
    // deletes the instance, the host shuts down). The form goes with the page then.
    QPointer<TfrmPropertyPage> self(this);
    frmNewDevice_ = std::make_unique<TfrmNewDevice>(this);
    frmNewDevice_->SetOneWire(oneWire_);
    QPointer<TfrmNewDevice> form(frmNewDevice_.get());
    form->show();
    QCoreApplication::processEvents(); // once, so that the form is drawn before the bus work
    if (!self) return;
    if (form) form->StartDetection();
    setEnabled(false);
    // The page waits for as long as the form is visible, with the event loop running: the grant,
    // the search and the form's callbacks are dispatched meanwhile. The wait ends on an event (the
    // form hidden or gone, the page gone), not by looking at the form from time to time. A loop
    // that ends with the form still shown was ended by a host that is stopping and dispatches
    // nothing more: the detection then ends as if aborted.
    bool stopping = false;
    if (self && form && form->isVisible()) {
        QEventLoop wait;
        connect(form, &TfrmNewDevice::Hidden, &wait, &QEventLoop::quit);
        connect(form, &QObject::destroyed, &wait, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &wait, &QEventLoop::quit);
        wait.exec();
        stopping = self && form && form->isVisible();
    }
    if (!self) return;
    setEnabled(true);
    if (!form) {
        frmNewDevice_.reset();
        return;
    }

    const bool found = form->DeviceFound;
    const bool aborted = form->Aborted || stopping;
    const TOneWireDevice device = form->FoundDevice;
    const QString searchFailure = form->SearchFailure;
    // The search is disarmed before the outcome is shown: a grant arriving while the message box
    // below is open then reads the device instead of calling back into a closed form.
    frmNewDevice_.reset();

    if (found) {
        // The page's own device found again: it stays as it is, and so do its variable fields.
        const QString own = QString::fromLatin1(ShortStringText(config_.DeviceID));
        if (device.Family == config_.DeviceFamily &&
            own.compare(QString::fromLatin1(ShortStringText(device.RomText)), Qt::CaseInsensitive) == 0)
            return;
        static_assert(sizeof config_.DeviceID == sizeof device.RomText);
        config_.DeviceFamily = device.Family;
        std::memcpy(config_.DeviceID, device.RomText, sizeof config_.DeviceID);
        // Empties the variable edits: a following Apply stores empty texts for the new device.
        RefreshPage();
    } else if (!aborted && !searchFailure.isEmpty()) {
        // Not "nothing found": the bus may hold devices the search did not reach.
        UserDialogs::ShowMessage(this, UserDialogs::MessageKind::Warning,
                                 QStringLiteral("The search of the bus failed, so new Devices may be missing! ") +
                                     searchFailure);
    } else if (!aborted) {
        UserDialogs::ShowMessage(this, UserDialogs::MessageKind::Confirmation,
                                 QStringLiteral("No new Devices found or an error occoured!"));
    }
}


void TfrmPropertyPage::ShowHealth(const TSensorHealth& health)
{
    auto when = [](double day) { return day != 0 ? ZULDateTimeText(day) : tr("never"); };
    QString line;
    if (health.Failures == 0 && health.LastGood == 0)
        line = tr("No reading yet");
    else if (health.Failures == 0)
        line = tr("Last good reading: %1").arg(when(health.LastGood));
    else
        line = tr("Failing (%1 in a row): %2").arg(health.Failures).arg(QString::fromStdString(health.LastCause));
    line += tr("; CRC errors %1, retries %2").arg(health.CrcErrors).arg(health.Retries);
    ui_->lblHealth->setText(line);
    ui_->lblHealth->setToolTip(tr("Last good reading: %1\nGood readings: %2\nFailures in a row: %3\n"
                                  "CRC errors: %4\nRetries: %5\nLast failure: %6 %7")
                                   .arg(when(health.LastGood))
                                   .arg(health.Readings)
                                   .arg(health.Failures)
                                   .arg(health.CrcErrors)
                                   .arg(health.Retries)
                                   .arg(when(health.LastFailure))
                                   .arg(QString::fromStdString(health.LastCause)));
}
