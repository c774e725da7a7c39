// TfrmPropertyPage: the configuration page of a BusGate instance. It shows the arbiter's session
// queue, refreshed once a second while it is shown, offers the instance's debug window, and
// chooses the arbiter's port (from the configured ports and the adapters found on the machine)
// and shows its state. The queue comes through the IZULTMEX reference that the arbiter hands
// it, as a copy (GetQueue); the port through the arbiter's TBusPort, handed with it.
// [UI thread: every operation touches widgets]
#pragma once

#include <QWidget>

#include <memory>

#include "BusGate_Types.h"
#include "ZULPtr.h"

namespace Ui { class frmPropertyPage; }
class QTimer;
class QueueModel;
class TBusPort;
struct TBusPortState;

class TfrmPropertyPage : public QWidget {
    Q_OBJECT
public:
    // Builds the page hidden, without an owner (FormCreate).
    explicit TfrmPropertyPage(QWidget* parent = nullptr);
    ~TfrmPropertyPage() override;

    // The arbiter the page shows; an empty reference detaches it (the page then shows nothing new).
    void SetArbiter(ZULPtr<IZULTMEX> arbiter);
    IZULTMEX* Arbiter() const { return arbiter_.get(); }
    // The arbiter's port, owned by the arbiter; null detaches it.
    void SetPort(TBusPort* port);

    QueueModel* Model() const { return model_; }

public slots:
    void FormShow();
    void tmrUpdateTimer();
    void btnDebugClick();
    void btnOKClick();
    void btnPortApplyClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override; // FormClose: the user closed the page

private:
    void FormCreate();
    void Refresh();
    void FillPortChoices();
    void ShowPortState(const TBusPortState& state);

    std::unique_ptr<Ui::frmPropertyPage> ui_;
    QueueModel* model_ = nullptr; // child of the page
    QTimer* tmrUpdate_ = nullptr; // child of the page
    ZULPtr<IZULTMEX> arbiter_;
    TBusPort* port_ = nullptr;
    bool positioned_ = false;
};
