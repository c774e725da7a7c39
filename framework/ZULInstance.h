// TZULInstanceBase: the instance pattern both module classes share — start-up and shut-down,
// the message handler exchange, sending, logging, the debug window and the property page.
// TZULModuleFace: a module-specific interface (IZULTMEX, IZULOneWire) with a vtable of its own.
#pragma once

#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "FDebugWindow.h"
#include "UZULTypes.h"
#include "ZULPtr.h"

class TZULInstanceBase : public TZULModuleObject<IZULModule> {
public:
    uint16_t InstanceID() const { return instanceID_; }
    // The debug window, made on first use: most instances never show theirs, and a window is the
    // largest part of an instance. [UI thread]
    TfrmDebug* DebugWindow();
    QWidget* PropertyPage() const { return propertyPage_.get(); }

    // [UI thread] Hands back this instance's receive entry and keeps the host's send entry.
    ZULResult SetMessageHandlers(TZULMessageHandlers* handlers) override;
    // [UI thread] Creates the page on first use (no owner), hands it its references, shows it.
    ZULResult ShowPropertyPage() override;
    // [UI thread] Hides and destroys the page, after clearing its references.
    ZULResult HidePropertyPage() override;

    // The answer of a module-specific interface's slot 0: only IZULModule and the module GUID are
    // looked up (E_FAIL when not implemented under that identity); anything else: E_NOINTERFACE.
    ZULResult QueryThroughModuleInterface(const ZULGUID& iid, void** out);

protected:
    TZULInstanceBase(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info);
    ~TZULInstanceBase() override;

    enum class Services { SettingsAndInstanceControl, WithVariableManager };
    // Start-up after the class's own members exist: the services from the kernel, LoadSettings,
    // "Interface Create". The debug window is made when it is first asked for. Called by the module class's constructor.
    void StartUp(Services services);

    // Messages for this instance, delivered by the host. [thread: the module class says]
    virtual ZULResult ReceiveHandler(uint16_t sender, ZULTargets targets, int32_t message,
                                     int32_t data, int32_t extra);

    // The property page of the module class and the references it gets and gives back.
    virtual QWidget* CreatePropertyPage() { return nullptr; }
    virtual void AttachPropertyPage(QWidget* /*page*/) {}
    virtual void DetachPropertyPage(QWidget* /*page*/) {}

    // Shut-down steps of the module class: stop work, then destroy its own members.
    virtual void StopInstance() {}
    virtual void DestroyMembers() {}

    // Sends through the host's send entry with this instance as sender; the result is ignored.
    void Send(ZULTargets targets, int32_t message, int32_t data = 0, int32_t extra = 0);
    void Log(int32_t kind, const char* text);
    // Adds a debug window line, only while the window is visible.
    void DebugLine(const char* text);
    void ShowDebugWindow();

    ZULPtr<IZULKernel> kernel_;
    ZULPtr<IZULSettings> settings_;
    ZULPtr<IZULInstanceControl> instanceControl_;
    ZULPtr<IZULVariableManager> variables_;
    const TZULModuleInfo* info_;
    const uint16_t instanceID_;
    TZULMessageHandlers handlers_{};

private:
    void LastReleased() final; // the shut-down
    static ZULResult ReceiveEntry(void* object, uint16_t sender, ZULTargets targets,
                                  int32_t message, int32_t data, int32_t extra);

    std::string senderText_; // the log sender text: the module's name, " #" and the instance ID
    std::unique_ptr<TfrmDebug> debugWindow_; // null until first used
    bool debugWindowAllowed_ = false;        // from start-up until shut-down
    std::unique_ptr<QWidget> propertyPage_;
};

template <class Interface>
class TZULModuleFace : public Interface {
public:
    explicit TZULModuleFace(TZULInstanceBase* owner) : owner_(owner) {}
    TZULModuleFace(const TZULModuleFace&) = delete;
    TZULModuleFace& operator=(const TZULModuleFace&) = delete;

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override { return owner_->QueryThroughModuleInterface(iid, out); }
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }
    ZULResult ReceiveMessage(int32_t argument) override { return owner_->ReceiveMessage(argument); }
    ZULResult SetMessageHandlers(TZULMessageHandlers* handlers) override { return owner_->SetMessageHandlers(handlers); }
    ZULResult ShowPropertyPage() override { return owner_->ShowPropertyPage(); }
    ZULResult HidePropertyPage() override { return owner_->HidePropertyPage(); }
    ZULResult LoadSettings() override { return owner_->LoadSettings(); }
    ZULResult SaveSettings() override { return owner_->SaveSettings(); }

protected:
    TZULInstanceBase* const owner_;
};
