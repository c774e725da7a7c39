#include "ZULTMEX.h"

#include <string>

#include <QTimer>

#include "FPropertyPage.h"
#include "UUtils.h"
#include "ZULHeap.h"

namespace {
constexpr int kGrantIntervalMs = 1000;

const char* const kSettingsPath[] = {"Settings"};
constexpr int32_t kSettingsPathHigh = 0;
} // namespace

TZULTMEX::TZULTMEX(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info)
    : TZULInstanceBase(kernel, instanceID, info), face_(this)
{
    // The arbiter's own members exist before the services are obtained.
    queue_ = std::make_unique<SessionQueue>();
    grantTimer_ = std::make_unique<QTimer>();
    grantTimer_->setObjectName(QStringLiteral("tmrGrant"));
    QObject::connect(grantTimer_.get(), &QTimer::timeout, grantTimer_.get(), [this] { GrantTick(); });
    grantTimer_->setInterval(kGrantIntervalMs);
    grantTimer_->start();

    StartUp(Services::SettingsAndInstanceControl);
    port_ = std::make_unique<TBusPort>(settings_.get(), instanceControl_.get(), instanceID_,
                                       info_ ? info_->ModuleGUID : MODULE_GUID_BUSGATE,
                                       [this](int32_t kind, const std::string& text) { Log(kind, text.c_str()); });
}

TZULTMEX::~TZULTMEX() = default;

IZULUnknown* TZULTMEX::FindInterface(const ZULGUID& iid)
{
    if (iid == IID_IZULTMEX) return &face_;
    return TZULInstanceBase::FindInterface(iid);
}

ZULResult TZULTMEX::ReceiveHandler(uint16_t sender, ZULTargets, int32_t message, int32_t, int32_t)
{
    switch (message) {
    case MSG_SESSION_REQUEST: {
        const double queued = NowAsDateTime(); // made outside the lock
        if (queue_) queue_->Append(sender, queued);
        break;
    }
    case MSG_SESSION_READY:
        // Only the head's own instance hands the bus back; its entries further back stay. Within a
        // bus-wide cycle the next sensor is granted at once, by a call queued to the UI thread
        // (never from here); outside one that call finds no cycle and the next tick grants.
        if (queue_ && queue_->RemoveHeadIf(sender))
            QMetaObject::invokeMethod(&cycleContext_, [this] { Grant(true); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return ZUL_OK;
}

bool TZULTMEX::InstanceExists(uint16_t instanceID)
{
    TZULModuleInstance* record = nullptr;
    return ZULSucceeded(instanceControl_->GetInstance(instanceID, &record)) && record != nullptr;
}

ZULResult TZULTMEX::LoadSettings()
{
    int32_t value = 0;
    bulkConversionStored_ = settings_ &&
        ZULSucceeded(settings_->ReadInteger(instanceID_, kSettingsPath, kSettingsPathHigh, "BulkConversion", &value));
    SetBulkConversion(bulkConversionStored_ && value != 0);
    if (port_) port_->Check();
    return ZUL_OK;
}

ZULResult TZULTMEX::SaveSettings()
{
    // Written once in use, so that an arbiter that never had it stores nothing.
    if (!settings_ || (!bulkConversion_ && !bulkConversionStored_)) return ZUL_OK;
    settings_->WriteInteger(instanceID_, kSettingsPath, kSettingsPathHigh, "BulkConversion", bulkConversion_ ? 1 : 0);
    bulkConversionStored_ = true;
    return ZUL_OK;
}

void TZULTMEX::SetBulkConversion(bool on)
{
    bulkConversion_ = on;
    if (!on && !cycle_.Converting()) cycle_.Finish();
}

void TZULTMEX::Grant(bool withinCycle)
{
    if (!queue_) return;
    // A tick that comes in while the bus is being converted waits for the conversion's own end.
    if (cycle_.Converting()) return;
    if (withinCycle && !cycle_.Active()) return;
    // The port's state follows the sessions the sensors ran since the last tick; a grant
    // checks the setting too, so a port changed meanwhile is the one reported.
    if (port_ && !withinCycle) {
        if (portChecked_) port_->Refresh();
        else port_->Check();
        portChecked_ = true;
    }
    GrantHead(withinCycle);
}

void TZULTMEX::GrantHead(bool withinCycle)
{
    // The grant goes out after the lock is released: the granted instance may answer with its
    // ready message, from any thread, before the send returns. The send is the last step: a
    // granted instance that searches the bus may show a message box within the grant, and the
    // host may release the arbiter meanwhile, so nothing of the instance is touched after it.

    if (!instanceControl_) {
        // Without instance control nothing can be known about the head's instance: a head
        // whose instance is gone keeps the bus for as long as the arbiter lives.
        if (const auto granted = queue_->GrantHead())
            Send(TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, static_cast<int32_t>(uint32_t{granted->Item.InstanceID}));
        return;
    }

    // The kernel is asked about the head without the lock; what is decided from its answer is
    // applied only if the head is still the item asked about. Each pass that goes round again
    // follows the removal of a head, so the loop ends with the queue.
    for (;;) {
        const auto head = queue_->PeekHead();
        if (!head) return;
        if (!InstanceExists(head->Item.InstanceID)) {
            if (queue_->DropHeadIf(head->Sequence)) {
                const std::string text = "Dropped the session request of instance #" +
                                         std::to_string(head->Item.InstanceID) +
                                         ": the instance no longer exists";
                Log(LOG_WARNING, text.c_str());
            }
            continue;
        }
        if (head->Item.Status != QUEUE_STATUS_WAITING) return; // a live holder is waited for
        if (bulkConversion_ && !cycle_.Covers(head->Sequence)) {
            // The running cycle is over; the next one starts at a grant tick, for everyone
            // waiting then.
            cycle_.Finish();
            if (withinCycle) return;
            // The bus converted is the arbiter's own port, as its sensors read it. The grant goes
            // on once the conversion has ended, with the queue as it is then.
            // The Alarm Search is run only for a bus with sensors that judge alarms.
            alarmedSensors_ = AlarmedSensors(settings_.get(), instanceControl_.get(), instanceID_);
            if (cycle_.Start(queue_->LastSequence(), port_ ? port_->Check().Setting : std::string(),
                             !alarmedSensors_.empty(), [this] {
                                 QueueAlarmed();
                                 GrantHead(false);
                             }))
                return;
            continue; // no driver: the cycle's grants carry no hint
        }
        const auto granted = queue_->GrantHeadIf(head->Sequence);
        if (!granted) continue; // its ready message came meanwhile: the next head is due
        if (port_) port_->Check();
        // A bus-wide cycle's grant carries the conversion's tick count in the extra argument,
        // which sensors that do not know it never look at.
        const int32_t hint = bulkConversion_ ? cycle_.HintFor(granted->Sequence) : 0;
        Send(TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, static_cast<int32_t>(uint32_t{granted->Item.InstanceID}), hint);
        return;
    }
}

void TZULTMEX::QueueAlarmed()
{
    // A sensor whose device is in alarm after the conversion is read from it in this cycle, as if
    // it had asked, unless it stands in the queue already. The cycle then covers the whole queue.
    bool appended = false;
    for (const TRomArray& rom : cycle_.Alarms()) {
        const auto sensor = alarmedSensors_.find(rom);
        if (sensor == alarmedSensors_.end() || queue_->Contains(sensor->second)) continue;
        queue_->Append(sensor->second, NowAsDateTime(), QUEUE_ORIGIN_ALARM);
        appended = true;
    }
    if (appended) cycle_.Extend(queue_->LastSequence());
}

ZULResult TZULTMEX::GetQueue(TQueueItems* items, int32_t* count)
{
    if (!items || !count) return ZUL_E_FAIL;
    *items = nullptr;
    *count = 0;
    if (!queue_) return ZUL_OK;
    const std::vector<TQueueItem> snapshot = queue_->Snapshot();
    bool ok = true;
    TQueueItem* array = ZULHeapArray(snapshot, &ok);
    if (!ok) return ZUL_E_FAIL;
    *items = array;
    *count = static_cast<int32_t>(snapshot.size());
    return ZUL_OK;
}

ZULResult TZULTMEX::ShowDebug()
{
    ShowDebugWindow();
    return ZUL_OK;
}

QWidget* TZULTMEX::CreatePropertyPage() { return new TfrmPropertyPage(); }

void TZULTMEX::AttachPropertyPage(QWidget* page)
{
    auto* arbiterPage = static_cast<TfrmPropertyPage*>(page);
    arbiterPage->SetArbiter(ZULPtr<IZULTMEX>::share(&face_));
    arbiterPage->SetPort(port_.get());
    // The page holds the arbiter alive while it is attached, so the change may call back.
    arbiterPage->SetBulkConversion(bulkConversion_, [this](bool on) { SetBulkConversion(on); });
}

void TZULTMEX::DetachPropertyPage(QWidget* page)
{
    static_cast<TfrmPropertyPage*>(page)->SetBulkConversion(bulkConversion_, nullptr);
    static_cast<TfrmPropertyPage*>(page)->SetArbiter(nullptr);
    static_cast<TfrmPropertyPage*>(page)->SetPort(nullptr);
}

void TZULTMEX::DestroyMembers()
{
    // A conversion under way ends first; then the queue goes with the items still in it, then the
    // timers: nothing of the instance may outlive it, since the library can be unloaded right after.
    cycle_.Stop();
    queue_.reset();
    grantTimer_.reset();
    port_.reset();
}

ZULResult TZULTMEX::Face::Reserved1(int32_t value) { return arbiter_->Reserved1(value); }
ZULResult TZULTMEX::Face::Reserved2(int32_t value) { return arbiter_->Reserved2(value); }
ZULResult TZULTMEX::Face::GetQueue(TQueueItems* items, int32_t* count) { return arbiter_->GetQueue(items, count); }
ZULResult TZULTMEX::Face::ShowDebug() { return arbiter_->ShowDebug(); }
