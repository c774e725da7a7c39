#include "ZULInstance.h"

TZULInstanceBase::TZULInstanceBase(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info)
    : kernel_(ZULPtr<IZULKernel>::share(kernel)), info_(info), instanceID_(instanceID),
      senderText_(std::string(info && info->Name ? info->Name : "") + " #" + std::to_string(instanceID))
{
}

TZULInstanceBase::~TZULInstanceBase() = default;

void TZULInstanceBase::StartUp(Services services)
{
    settings_ = ZULPtr<IZULSettings>::query(kernel_.get(), IID_IZULSettings);
    if (!settings_) Log(LOG_ERROR, ">Couldn't obtain Settings Object");
    instanceControl_ = ZULPtr<IZULInstanceControl>::query(kernel_.get(), IID_IZULInstanceControl);
    if (!instanceControl_) Log(LOG_ERROR, ">Couldn't obtain InstanceControl Object");
    if (services == Services::WithVariableManager) {
        variables_ = ZULPtr<IZULVariableManager>::query(kernel_.get(), IID_IZULVariableManager);
        if (!variables_) Log(LOG_ERROR, ">Couldn't obtain VariableManager Object");
    }
    LoadSettings();
    debugWindowAllowed_ = true;
    Log(LOG_INFO, "Interface Create");
}

void TZULInstanceBase::LastReleased()
{
    Log(LOG_INFO, "Interface Destroy");
    debugWindowAllowed_ = false;
    debugWindow_.reset();
    HidePropertyPage();
    StopInstance();
    SaveSettings();
    DestroyMembers();
    variables_.reset();
    instanceControl_.reset();
    settings_.reset();
    kernel_.reset();
    info_ = nullptr;
}

ZULResult TZULInstanceBase::SetMessageHandlers(TZULMessageHandlers* handlers)
{
    if (!handlers) return ZUL_E_FAIL;
    handlers->ReceiveHandler = TZULMessageHandler{&TZULInstanceBase::ReceiveEntry, this};
    handlers_ = *handlers;
    return ZUL_OK;
}

ZULResult TZULInstanceBase::ReceiveEntry(void* object, uint16_t sender, ZULTargets targets,
                                         int32_t message, int32_t data, int32_t extra)
{
    return static_cast<TZULInstanceBase*>(object)->ReceiveHandler(sender, targets, message, data, extra);
}

ZULResult TZULInstanceBase::ReceiveHandler(uint16_t, ZULTargets, int32_t, int32_t, int32_t)
{
    return ZUL_OK;
}

ZULResult TZULInstanceBase::ShowPropertyPage()
{
    if (!propertyPage_) {
        propertyPage_.reset(CreatePropertyPage());
        if (!propertyPage_) return ZUL_E_NOTIMPL;
    }
    AttachPropertyPage(propertyPage_.get());
    propertyPage_->show();
    propertyPage_->raise();
    return ZUL_OK;
}

ZULResult TZULInstanceBase::HidePropertyPage()
{
    if (!propertyPage_) return ZUL_OK;
    // The page's reference may be the last one: hold the instance until the page is gone, so
    // that its shut-down runs after this call has stopped touching it.
    AddRef();
    std::unique_ptr<QWidget> page = std::move(propertyPage_);
    page->hide();
    DetachPropertyPage(page.get());
    page.reset();
    Release();
    return ZUL_OK;
}

ZULResult TZULInstanceBase::QueryThroughModuleInterface(const ZULGUID& iid, void** out)
{
    if (!out) return ZUL_E_FAIL;
    if (iid == IID_IZULModule || (info_ && iid == info_->ModuleGUID)) {
        IZULUnknown* found = FindInterface(iid);
        if (!found) {
            *out = nullptr;
            return ZUL_E_FAIL;
        }
        found->AddRef();
        *out = found;
        return ZUL_OK;
    }
    *out = nullptr;
    return ZUL_E_NOINTERFACE;
}

void TZULInstanceBase::Send(ZULTargets targets, int32_t message, int32_t data, int32_t extra)
{
    const TZULMessageHandler send = handlers_.SendHandler;
    if (send.Function) send.Function(send.Object, instanceID_, targets, message, data, extra);
}

void TZULInstanceBase::Log(int32_t kind, const char* text)
{
    if (kernel_) kernel_->LogMessage(kind, senderText_.c_str(), text);
}

TfrmDebug* TZULInstanceBase::DebugWindow()
{
    // The header names the instance as the kernel knows it when the window is made.
    if (!debugWindow_ && debugWindowAllowed_ && kernel_)
        debugWindow_ = std::make_unique<TfrmDebug>(kernel_.get(), instanceID_);
    return debugWindow_.get();
}

void TZULInstanceBase::DebugLine(const char* text)
{
    // A window not yet made is not visible: lines are added only while it is.
    if (debugWindow_ && debugWindow_->isVisible()) debugWindow_->AddLine(text);
}

void TZULInstanceBase::ShowDebugWindow()
{
    TfrmDebug* window = DebugWindow();
    if (!window) return;
    window->show();
    window->raise();
}
