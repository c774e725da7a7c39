#include "FPropertyPage.h"

#include "ui_FPropertyPage.h"

#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QHeaderView>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

#include "QueueModel.h"
#include "UBusPort.h"
#include "UFormSupport.h"
#include "ZULHeap.h"

namespace {

constexpr int kRefreshIntervalMs = 1000;
constexpr int kDefaultColumnWidth = 50;

// The plug-in's icon: an adapter with a gate that lets one line through at a time.
QPixmap PluginIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 120), 1.5));
    p.setBrush(QColor(60, 120, 200));
    p.drawRoundedRect(QRectF(2.5, 6.5, 27, 19), 3, 3);
    p.setPen(QPen(Qt::white, 2));
    for (int y : {11, 16, 21}) p.drawLine(QPointF(6, y), QPointF(13, y));
    p.setPen(QPen(QColor(250, 200, 40), 3));
    p.drawLine(QPointF(16, 9), QPointF(16, 23));
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(19, 16), QPointF(26, 16));
    return pixmap;
}


} // namespace

TfrmPropertyPage::TfrmPropertyPage(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), ui_(std::make_unique<Ui::frmPropertyPage>())
{
    ui_->setupUi(this);
    FormCreate();
}

TfrmPropertyPage::~TfrmPropertyPage() = default;

void TfrmPropertyPage::FormCreate()
{
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(443, 422);

    SetFormFont(this, ui_->Label1);
    const QFont uiFont = font();
    MakePanelWhite(ui_->pTop);
    ui_->Image1->setPixmap(PluginIcon());

    ui_->btnOK->setIcon(QIcon(OkGlyph()));
    ui_->btnDebug->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    connect(ui_->btnOK, &QPushButton::clicked, this, &TfrmPropertyPage::btnOKClick);
    connect(ui_->btnDebug, &QPushButton::clicked, this, &TfrmPropertyPage::btnDebugClick);
    connect(ui_->btnPortApply, &QPushButton::clicked, this, &TfrmPropertyPage::btnPortApplyClick);
    ui_->cbPort->lineEdit()->setPlaceholderText(QStringLiteral("the default port"));
    ui_->btnDebug->setVisible(true);

    model_ = new QueueModel(this);
    QTreeView* tree = ui_->VTQueue;
    tree->setModel(model_);
    QHeaderView* header = tree->header();
    header->setFont(uiFont);
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Column 2 takes what the others leave, and holds the tree's decoration.
    header->setSectionResizeMode(QueueModel::ColQueued, QHeaderView::Stretch);
    tree->setTreePosition(QueueModel::ColQueued);
    tree->setColumnWidth(QueueModel::ColIndex, kDefaultColumnWidth);
    tree->setColumnWidth(QueueModel::ColInstanceID, 100);
    tree->setColumnWidth(QueueModel::ColQueued, 196);
    tree->setColumnWidth(QueueModel::ColStatus, 75);

    tmrUpdate_ = new QTimer(this);
    tmrUpdate_->setObjectName(QStringLiteral("tmrUpdate"));
    tmrUpdate_->setInterval(kRefreshIntervalMs);
    connect(tmrUpdate_, &QTimer::timeout, this, &TfrmPropertyPage::tmrUpdateTimer);
}

void TfrmPropertyPage::SetArbiter(ZULPtr<IZULTMEX> arbiter) { arbiter_ = std::move(arbiter); }

void TfrmPropertyPage::SetPort(TBusPort* port) { port_ = port; }

void TfrmPropertyPage::FillPortChoices()
{
    QComboBox* box = ui_->cbPort;
    box->clear();
    if (!port_) return;
    // The item's data is the setting it stands for; its text says what that is.
    box->addItem(QStringLiteral("(the default port)"), QString());
    for (const PortDriver::TPortChoice& choice : PortDriver::Choices())
        box->addItem(QString::fromStdString(choice.Setting + "  " + choice.Description),
                     QString::fromStdString(choice.Setting));
    const TBusPortState& state = port_->Check();
    const int index = box->findData(QString::fromStdString(state.Setting));
    if (index >= 0) box->setCurrentIndex(index);
    else box->setEditText(QString::fromStdString(state.Setting));
    ShowPortState(state);
}

void TfrmPropertyPage::ShowPortState(const TBusPortState& state)
{
    const QString text = QString::fromStdString(state.Describe());
    ui_->lblPortState->setText(text);
    ui_->lblPortState->setToolTip(text);
    QPalette palette = ui_->lblPortState->palette();
    palette.setColor(QPalette::WindowText, state.Error.empty() ? palette.color(QPalette::Text) : QColor(176, 0, 0));
    ui_->lblPortState->setPalette(palette);
}

void TfrmPropertyPage::btnPortApplyClick()
{
    if (!port_) return;
    // A choice from the list stands for its data; a text typed in is the setting itself.
    QComboBox* box = ui_->cbPort;
    QString setting = box->currentText().trimmed();
    if (box->currentIndex() >= 0 && box->currentText() == box->itemText(box->currentIndex()))
        setting = box->currentData().toString();
    std::string error;
    if (!port_->SetPort(setting.toStdString(), error)) {
        ui_->lblPortState->setText(QString::fromStdString(error));
        return;
    }
    FillPortChoices();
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
    Refresh();
    FillPortChoices();
    tmrUpdate_->start();
}

void TfrmPropertyPage::closeEvent(QCloseEvent* event)
{
    // Closed by the user: hidden, not destroyed; no refresh until it is shown again.
    tmrUpdate_->stop();
    event->accept();
}

void TfrmPropertyPage::tmrUpdateTimer() { Refresh(); }

void TfrmPropertyPage::btnDebugClick()
{
    if (arbiter_) arbiter_->ShowDebug();
}

void TfrmPropertyPage::btnOKClick() { close(); }

void TfrmPropertyPage::Refresh()
{
    if (!arbiter_) return;
    ZULHeapPtr<TQueueItem> items;
    int32_t count = 0;
    if (ZULFailed(arbiter_->GetQueue(items.put(), &count))) return;
    std::vector<TQueueItem> rows;
    if (items && count > 0) rows.assign(items.get(), items.get() + count);
    model_->SetItems(rows);
    if (port_) ShowPortState(port_->Refresh());
}

