/*
 * Keeps a text log in a widget and can mirror it to a file while it grows. AddLine appends to the
 * widget and, while redirectFile_ is set, passes the same entry to WriteRedirect; btnRedirectClick
 * sets that pointer and first writes the text logged so far. StopRedirect is the one place that
 * closes the file, reached from the button, a failed write and the destructor. Saving is
 * independent of this and writes a single copy of the current text.
 */
#include "FDebugWindow.h"

#include "ui_FDebugWindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>

#include <cerrno>
#include <cstring>

#include "UUtils.h"
#include "UserDialogs.h"

namespace {

// A push-pin: standing, its needle in the board (pinned, image 0), or lying on its side
// (not pinned, image 1).
QIcon PinIcon(bool pinned)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Turns the drawing a quarter around the centre (8, 8), so the same shapes serve both images:
    // the needle's tip at (8, 15.5) lands at (0.5, 8), pointing left.
    if (!pinned) {
        p.translate(8, 8);
        p.rotate(90);
        p.translate(-8, -8);
    }
    const QColor outline(70, 70, 70);
    const QColor head = pinned ? QColor(210, 40, 40) : QColor(150, 150, 150);
    p.setPen(QPen(outline, 1));
    p.drawLine(QPointF(8, 10), QPointF(8, 15.5)); // needle
    p.setBrush(head);
    p.drawRect(QRectF(4.5, 1.5, 7, 2));   // cap
    p.drawRect(QRectF(6, 3.5, 4, 4.5));   // body
    p.drawRect(QRectF(3.5, 8, 9, 2));     // collar
    return QIcon(pixmap);
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(" (error %1)").arg(error);
}

QString InstanceNameOf(IZULKernel* kernel, uint16_t instanceID)
{
    const QString unknown = QStringLiteral("Unknown");
    auto control = ZULPtr<IZULInstanceControl>::query(kernel, IID_IZULInstanceControl);
    if (!control) return unknown;
    TZULModuleInstance* record = nullptr;
    if (ZULFailed(control->GetInstance(instanceID, &record)) || !record) return unknown;
    // The name is length-prefixed: Name[0] holds the byte count and the text starts at Name + 1,
    // so the bytes 3, 'B', 'u', 's' give "Bus".
    return QString::fromUtf8(reinterpret_cast<const char*>(record->Name + 1), record->Name[0]);
}

} // namespace

TfrmDebug::TfrmDebug(IZULKernel* kernel, uint16_t instanceID)
    : QWidget(nullptr), ui_(std::make_unique<Ui::frmDebug>()),
      kernel_(ZULPtr<IZULKernel>::share(kernel)), instanceID_(instanceID)
{
    ui_->setupUi(this);
    // Leaves this window out of Qt's last-window-closed rule, so an open log does not keep the
    // application running.
    setAttribute(Qt::WA_QuitOnClose, false);
    move(748, 166); // the designed screen position; the form resource only sizes a top-level form

    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(8);
    ui_->mmDebug->setFont(fixed);
    QFont ui = font();
    ui.setPointSize(8);
    ui_->pTop->setFont(ui);

    // imgScriptEditor: the images of the left tool bar.
    ui_->btnClear->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    ui_->btnSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui_->btnRedirect->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    ilMain_[0] = PinIcon(true);
    ilMain_[1] = PinIcon(false);
    ui_->btnPinned->setIcon(ilMain_[1]);

    connect(ui_->btnPinned, &QToolButton::clicked, this, &TfrmDebug::btnPinnedClick);
    connect(ui_->btnClear, &QToolButton::clicked, this, &TfrmDebug::btnClearClick);
    connect(ui_->btnSave, &QToolButton::clicked, this, &TfrmDebug::btnSaveClick);
    // clicked, unlike toggled, is not emitted by setChecked, so StopRedirect can reset the button
    // without running btnRedirectClick again.
    connect(ui_->btnRedirect, &QToolButton::clicked, this, &TfrmDebug::btnRedirectClick);

    instanceName_ = InstanceNameOf(kernel, instanceID);
    setWindowTitle(windowTitle() + QStringLiteral(" - #%1 - %2").arg(instanceID).arg(instanceName_));

    const QDateTime now = QDateTime::currentDateTime();
    ui_->mmDebug->clear();
    // The name and the two times go in through one arg call, so a name that itself contains "%3"
    // is not expanded.
    ui_->mmDebug->setPlainText(QStringLiteral("~InstanceID        : #%1\n"
                                              "~Instance Name     : %2\n"
                                              "~Debug Log started : %3 %4")
                                   .arg(instanceID)
                                   .arg(instanceName_, ShortDateText(now), LongTimeText(now)));
}

// Closes without reporting, since a message would have this half-destroyed window as its parent.
// ui_ is still alive here, as members go only after this body.
TfrmDebug::~TfrmDebug() { StopRedirect(false); }

void TfrmDebug::AddLine(const char* text)
{
    const QString entry = QLatin1Char('[') + LongTimeText(QDateTime::currentDateTime()) +
                          QStringLiteral("] ") + QString::fromUtf8(text ? text : "");
    // Every entry brings its line break in front of it, so the log never ends in one.
    QTextCursor cursor(ui_->mmDebug->document());
    // Inserting through a separate cursor leaves the text the user has selected in the widget
    // alone.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QLatin1Char('\n') + entry);
    ui_->mmDebug->verticalScrollBar()->setValue(ui_->mmDebug->verticalScrollBar()->maximum());

    // The break leads here too, because the text written when redirecting starts has none at its
    // end.
    if (redirectFile_) WriteRedirect(QByteArrayLiteral("\r\n") + entry.toUtf8());
}

void TfrmDebug::btnPinnedClick()
{
    const bool pinned = ui_->btnPinned->isChecked();
    ui_->btnPinned->setIcon(ilMain_[pinned ? 0 : 1]);
    // Read before the flag changes, as afterwards it would be false; a hidden window stays hidden.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
    if (wasVisible) show(); // changing window flags hides a shown window
}

// Clears the widget only; a redirect file keeps what it already holds.
void TfrmDebug::btnClearClick() { ui_->mmDebug->clear(); }

void TfrmDebug::btnSaveClick()
{
    const QString fileName = UserDialogs::AskSaveFileName(this, tr("Save To File"));
    if (fileName.isEmpty()) return;
    QByteArray bytes;
    // Each line gets a break behind it, the last one too: "a\nb" is saved as "a\r\nb\r\n".
    for (const QString& line : ui_->mmDebug->toPlainText().split(QLatin1Char('\n')))
        bytes += line.toUtf8() + "\r\n";
    // Written to a new file that replaces the old one only when complete.
    const QByteArray path = QFile::encodeName(fileName);
    // Lies beside the target, so the rename stays within one directory and replaces the old file
    // in one step.
    const QByteArray temp = path + ".part";
    std::FILE* file = std::fopen(temp.constData(), "wb");
    if (!file) {
        ReportFileError(fileName, errno);
        return;
    }
    const bool written = std::fwrite(bytes.constData(), 1, bytes.size(), file) == size_t(bytes.size());
    int error = written ? 0 : errno;
    // Buffered bytes may reach the file only in fclose, so its result counts as well. The first
    // error is kept, and the rename runs only when there was none.
    if (std::fclose(file) != 0 && !error) error = errno;
    if (!error && std::rename(temp.constData(), path.constData()) != 0) error = errno;
    if (error) {
        // Also covers a failed rename; the file the user named is left as it was.
        std::remove(temp.constData());
        ReportFileError(fileName, error);
    }
}

void TfrmDebug::btnRedirectClick()
{
    // The click has already switched the button, so unchecked means the user is ending the
    // redirect.
    if (!ui_->btnRedirect->isChecked()) {
        StopRedirect(true);
        return;
    }
    const QString fileName = UserDialogs::AskSaveFileName(this, tr("Redirect to File"));
    if (fileName.isEmpty()) {
        ui_->btnRedirect->setChecked(false);
        return;
    }
    std::FILE* file = std::fopen(QFile::encodeName(fileName).constData(), "wb");
    if (!file) {
        // Saved at once, because the widget call below may change errno.
        const int error = errno;
        ui_->btnRedirect->setChecked(false);
        ReportFileError(fileName, error);
        return;
    }
    // Both members are set before the first write, since WriteRedirect uses them, also to stop and
    // report when it fails.
    redirectFile_ = file;
    redirectName_ = fileName;
    // The file starts with the window's whole current text, its line breaks as "\r\n".
    QByteArray text = ui_->mmDebug->toPlainText().toUtf8();
    text.replace("\n", "\r\n");
    WriteRedirect(text);
}

bool TfrmDebug::WriteRedirect(const QByteArray& bytes)
{
    // Needs an open redirectFile_. Flushing after each write hands the entry to the system at once
    // and lets an error show up with the entry that caused it.
    const bool ok = std::fwrite(bytes.constData(), 1, bytes.size(), redirectFile_) == size_t(bytes.size()) &&
                    std::fflush(redirectFile_) == 0;
    if (ok) return true;
    // The entry stays in the window; the file is closed and the user told why.
    const int error = errno;
    // Copied because StopRedirect clears redirectName_. It gets false so that a failing close does
    // not bring a second message.
    const QString fileName = redirectName_;
    StopRedirect(false);
    ReportFileError(fileName, error);
    return false;
}

void TfrmDebug::StopRedirect(bool reportErrors)
{
    ui_->btnRedirect->setChecked(false);
    // Without an open file only the button is reset, so repeated calls do no harm.
    if (!redirectFile_) return;
    std::FILE* file = redirectFile_;
    // Cleared before closing and reporting, so an AddLine that runs while a message is up finds no
    // file to write to.
    redirectFile_ = nullptr;
    const QString fileName = redirectName_;
    redirectName_.clear();
    if (std::fclose(file) != 0 && reportErrors) ReportFileError(fileName, errno);
}

void TfrmDebug::ReportFileError(const QString& fileName, int error)
{
    UserDialogs::ShowMessage(this, UserDialogs::MessageKind::Error,
                             tr("Cannot write the file \"%1\": %2").arg(fileName, ErrorText(error)));
}

void TfrmDebug::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps Qt from closing the window itself; hidden, it still takes entries
    // and goes on redirecting.
    event->ignore();
    hide();
}
