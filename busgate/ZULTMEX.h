// TZULTMEX: the module class of the BusGate plug-in. One instance stands for one 1-Wire port
// adapter and serialises the sensor instances that want it: they ask with MSG_SESSION_REQUEST,
// the grant timer hands the bus to the head of a first-come queue once a second with
// MSG_SESSION_GRANT, and the holder gives it back with MSG_SESSION_READY. The grant is the bus
// lock, held from the grant to the ready message. The arbiter's own bus work is the bus-wide
// conversion (setting "BulkConversion", BulkConversion.h) with its Alarm Search, which it runs
// while no sensor holds the bus; the sensors found in alarm join the cycle as if they had asked
// (AlarmedSensors.h). Otherwise it only asks the driver about its port (UBusPort.h).
//
// A live instance is waited for without a time-out, however long its bus work takes. An instance
// that the kernel no longer knows (deleted while it waited or while it held the bus) would block
// every instance behind it for good, so the tick drops its items when they reach the head.
#pragma once

#include <memory>

#include <QObject>

#include "AlarmedSensors.h"
#include "BulkConversion.h"
#include "BusGate_Types.h"
#include "SessionQueue.h"
#include "UBusPort.h"
#include "ZULInstance.h"

class QTimer;

class TZULTMEX final : public TZULInstanceBase {
public:
    // [UI thread] Runs the instance start-up: queue and grant timer first, then the services,
    // the debug window and "Interface Create". The object starts with no references.
    TZULTMEX(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info);
    ~TZULTMEX() override;

    // IZULTMEX
    ZULResult Reserved1(int32_t) { return ZUL_OK; }
    ZULResult Reserved2(int32_t) { return ZUL_OK; }
    // [any thread] A copy of the queue, head first, in a malloc'd array that the caller frees
    // with free(); null and 0 for an empty queue. *items is overwritten, not freed.
    ZULResult GetQueue(TQueueItems* items, int32_t* count);
    // [UI thread] Shows the debug window, non-modal.
    ZULResult ShowDebug();

    // The setting "BulkConversion" (the other, "Port", is TBusPort's): 1 converts the whole bus
    // at once at a tick with waiting sensors (BulkConversion.h); 0, the default, grants one
    // sensor per tick. [UI thread]
    ZULResult LoadSettings() override;
    ZULResult SaveSettings() override;
    bool BulkConversion() const { return bulkConversion_; }
    // Whether a bus-wide conversion is under way; its grants go out once it has ended.
    bool Converting() const { return cycle_.Converting(); }
    void SetBulkConversion(bool on);

    // [UI thread] The arbiter's port; null before start-up and after shut-down.
    TBusPort* Port() const { return port_.get(); }

    // [UI thread] One grant tick, as the grant timer runs it every 1000 ms.
    void GrantTick() { Grant(false); }

    // The module-specific interface (not counted for the caller).
    IZULTMEX* TMEXInterface() { return &face_; }
    QTimer* GrantTimer() const { return grantTimer_.get(); }

protected:
    IZULUnknown* FindInterface(const ZULGUID& iid) override;

    // [any thread] Reads only the sender and the message number; answers 0 for every message.
    ZULResult ReceiveHandler(uint16_t sender, ZULTargets targets, int32_t message, int32_t data,
                             int32_t extra) override;

    QWidget* CreatePropertyPage() override;
    void AttachPropertyPage(QWidget* page) override;
    void DetachPropertyPage(QWidget* page) override;
    void DestroyMembers() override;

private:
    // IZULTMEX with a vtable of its own: slots 0-8 follow the module-interface rules, 9-12 reach
    // the arbiter's operations.
    class Face final : public TZULModuleFace<IZULTMEX> {
    public:
        explicit Face(TZULTMEX* owner) : TZULModuleFace<IZULTMEX>(owner), arbiter_(owner) {}
        ZULResult Reserved1(int32_t value) override;
        ZULResult Reserved2(int32_t value) override;
        ZULResult GetQueue(TQueueItems* items, int32_t* count) override;
        ZULResult ShowDebug() override;

    private:
        TZULTMEX* const arbiter_;
    };

    // False when the kernel no longer knows the instance. Called without the queue lock.
    bool InstanceExists(uint16_t instanceID);
    // The grant tick's work; withinCycle: called by the cycle timer, which only goes on with the
    // running bus-wide cycle and never starts one.
    void Grant(bool withinCycle);
    // Grants the head if it is due; also called when a bus-wide conversion has ended.
    void GrantHead(bool withinCycle);
    // After a bus-wide conversion: appends the sensors its Alarm Search found in alarm.
    void QueueAlarmed();

    Face face_;
    std::unique_ptr<SessionQueue> queue_;
    std::unique_ptr<QTimer> grantTimer_;
    std::unique_ptr<TBusPort> port_;
    bool portChecked_ = false;
    // Bus-wide conversion: the running cycle, and what a ready message queues the cycle's next
    // grant on (a call that runs on the UI thread and goes with the instance).
    bool bulkConversion_ = false;
    bool bulkConversionStored_ = false; // the key exists in the store: a 0 is written back too
    BulkConversionCycle cycle_;
    TAlarmedSensors alarmedSensors_; // the cycle's sensors that judge alarms, by device
    QObject cycleContext_;
};
