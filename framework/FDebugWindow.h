// TfrmDebug: the debug window every module instance owns — a plain text log of what the instance
// does, with buttons to keep it on top, clear it, save it, and copy the log to a file as it grows.
// [UI thread: every operation touches widgets]
#pragma once

#include <QIcon>
#include <QWidget>

#include <cstdio>
#include <memory>

#include "ZULPtr.h"

namespace Ui { class frmDebug; }

class TfrmDebug : public QWidget {
    Q_OBJECT
public:
    // Builds the window hidden, with its caption and the three header lines. The instance name is
    // looked up through the kernel's instance control; "Unknown" when that fails.
    TfrmDebug(IZULKernel* kernel, uint16_t instanceID);
    ~TfrmDebug() override; // closes the redirect file if it is open

    // Appends "[long time] text" on a line of its own, and to the redirect file while redirecting.
    void AddLine(const char* text);

    QString InstanceName() const { return instanceName_; }
    bool Redirecting() const { return redirectFile_ != nullptr; }

public slots:
    void btnPinnedClick();
    void btnClearClick();
    void btnSaveClick();
    void btnRedirectClick();

protected:
    void closeEvent(QCloseEvent* event) override; // the close box hides; the log stays

private:
    void StopRedirect(bool reportErrors);
    bool WriteRedirect(const QByteArray& bytes); // false: reported, redirect stopped
    void ReportFileError(const QString& fileName, int error);

    std::unique_ptr<Ui::frmDebug> ui_;
    ZULPtr<IZULKernel> kernel_;
    uint16_t instanceID_;
    QString instanceName_;
    std::FILE* redirectFile_ = nullptr;
    QString redirectName_;
    QIcon ilMain_[2]; // the pin: 0 while down (pinned), 1 while up
};
