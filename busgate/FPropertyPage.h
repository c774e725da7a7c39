// TfrmPropertyPage: the configuration page of a BusGate instance. The arbiter has nothing to
// configure, so the page shows the arbiter's session queue, refreshed once a second while it is
// shown, and offers the instance's debug window. It works only through the IZULTMEX reference
// that the arbiter hands it while it exists, and on a copy of the queue (GetQueue).
// [UI thread: every operation touches widgets]
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "BusGate_Types.h"
#include "ZULPtr.h"

namespace Ui { class frmPropertyPage; }
class QTimer;
class QueueModel;

class TfrmPropertyPage : public QWidget {
    Q_OBJECT
public:
    // Builds the page hidden, without an owner (FormCreate).
    explicit TfrmPropertyPage(QWidget* parent = nullptr);
    ~TfrmPropertyPage() override;

    // The arbiter the page shows; an empty reference detaches it (the page then shows nothing new).
    void SetArbiter(ZULPtr<IZULTMEX> arbiter);
    IZULTMEX* Arbiter() const { return arbiter_.get(); }

    QueueModel* Model() const { return model_; }

    // The BulkConversion setting: shown in chkBulkConversion, and `change` is called when the
    // user ticks it (the page has no Apply). An empty `change` detaches it.
    void SetBulkConversion(bool on, std::function<void(bool)> change);

public slots:
    void FormShow();
    void tmrUpdateTimer();
    void btnDebugClick();
    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override; // FormClose: the user closed the page

private:
    void FormCreate();
    void Refresh();

    std::unique_ptr<Ui::frmPropertyPage> ui_;
    QueueModel* model_ = nullptr; // child of the page
    QTimer* tmrUpdate_ = nullptr; // child of the page
    ZULPtr<IZULTMEX> arbiter_;
    std::function<void(bool)> changeBulkConversion_;
    bool positioned_ = false;
};
