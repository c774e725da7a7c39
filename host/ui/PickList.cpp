#include "PickList.h"

#include <atomic>

#include <QApplication>
#include <QWidget>

#include "HostDialogs.h"
#include "HostKernel.h"
#include "HostUtil.h"
#include "ZULHeap.h"
#include "ZULRefCounted.h"

namespace zulhost {

static std::atomic<int> g_live{0};

int livePickListInstances() { return g_live.load(); }

static ZULResult noEntry() { return ZUL_E_NOTIMPL; }
static ZULResult noRegister(IZULKernel*) { return ZUL_E_NOTIMPL; }
static ZULResult noCreate(uint16_t, IZULModule**) { return ZUL_E_NOTIMPL; } // made by the kernel's factory

TZULModuleInfo* pickListModuleInfo()
{
    static TZULModuleInfo info = [] {
        TZULModuleInfo i{};
        i.ModuleGUID = MODULE_GUID_PICKLIST;
        i.SecondGUID = MODULE_GUID_PICKLIST;
        i.ModuleKind = 0; // a module of the host: no I/O, splitter or device, never a message target
        i.Vendor = "zulkernel";
        i.WebAddress = "";
        i.Name = "PickList";
        i.Description = "Variable selector of the host";
        i.VersionValue = HostKernel::kVersion;
        i.Register = &noRegister;
        i.Unregister = &noEntry;
        i.CreateInstance = &noCreate;
        return i;
    }();
    return &info;
}

namespace {

// Reference counting and the interface lookup come from the interface package.
class PickListInstance final : public ZULRefCounted<IZULPickList> {
public:
    PickListInstance(HostKernel& kernel, uint16_t id) : kernel_(kernel), id_(id) { ++g_live; }
    ~PickListInstance() override { --g_live; }

    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }
    // A selector receives no messages: an empty receive entry, and nothing kept.
    ZULResult SetMessageHandlers(TZULMessageHandlers* handlers) override
    {
        if (handlers) handlers->ReceiveHandler = TZULMessageHandler{nullptr, nullptr};
        return ZUL_OK;
    }
    // A selector has no page and no settings: hiding, loading and saving succeed doing nothing.
    ZULResult ShowPropertyPage() override { return ZUL_E_NOTIMPL; }
    ZULResult HidePropertyPage() override { return ZUL_OK; }
    ZULResult LoadSettings() override { return ZUL_OK; }
    ZULResult SaveSettings() override { return ZUL_OK; }

    // [UI thread] Modal: the user's choice, or E_FAIL when cancelled.
    ZULResult SelectVariable(uint8_t allowedTypes, char** identifier) override
    {
        const std::string sender = "PickList #" + std::to_string(id_);
        if (!identifier) return ZUL_E_FAIL;
        allowedTypes &= (1u << (VAR_TYPE_DATETIME + 1)) - 1;
        if (allowedTypes == 0) {
            kernel_.log().error(sender, "SelectVariable: no known variable type is allowed");
            return ZUL_E_FAIL;
        }
        if (kernel_.config().headless) {
            kernel_.log().error(sender, "SelectVariable: the variable selector needs the window; "
                                        "create and assign variables with the command line instead");
            return ZUL_E_FAIL;
        }
        PickVariableRequest request;
        request.allowedTypes = allowedTypes;
        for (auto& v : kernel_.store().variables())
            if (allowedTypes & (1u << v.type)) request.variables.push_back(v);
        request.createVariable = [this, allowedTypes](const std::string& ident, uint8_t type, std::string* error) {
            if (type > VAR_TYPE_DATETIME || !(allowedTypes & (1u << type))) {
                if (error) *error = "that type is not allowed here";
                return false;
            }
            return ZULSucceeded(kernel_.variables().create(ident, type, error));
        };
        request.parent = QApplication::activeWindow();

        std::optional<std::string> chosen;
        try {
            if (HostDialogs::pickVariable) chosen = HostDialogs::pickVariable(request);
        } catch (...) {
            chosen.reset();
        }
        if (!chosen) return ZUL_E_FAIL;
        // Only a variable that exists with an allowed type is an answer.
        auto v = kernel_.store().variable(*chosen);
        if (!v || !(allowedTypes & (1u << v->type))) return ZUL_E_FAIL;
        char* text = ZULHeapText(v->identifier);
        if (!text) return ZUL_E_FAIL;
        *identifier = text;
        return ZUL_OK;
    }

protected:
    IZULUnknown* FindInterface(const ZULGUID& iid) override
    {
        if (iid == IID_IZULPickList || iid == IID_IZULModule) return this;
        return ZULRefCounted<IZULPickList>::FindInterface(iid);
    }

private:
    HostKernel& kernel_;
    uint16_t id_;
};

} // namespace

IZULModule* createPickListInstance(HostKernel& kernel, uint16_t id)
{
    return ZULMake<PickListInstance>(kernel, id).detach(); // the caller's reference
}

void addPickList(HostKernel& kernel)
{
    auto pickList = ModuleLibrary::builtIn(pickListModuleInfo());
    pickList->factory = [&kernel](uint16_t id) { return createPickListInstance(kernel, id); };
    kernel.addBuiltInModule(std::move(pickList));
}

} // namespace zulhost
