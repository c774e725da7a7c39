// FrameworkTestModule: the smallest module a plug-in library can hold, built on the framework as
// BusGate and SensorNode are, so the entry code and the instance pattern can be driven from a test.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <QWidget>

#include "ModuleEntry.h"
#include "TestModule_Types.h"
#include "ZULInstance.h"

namespace {

// The one-element path under which both settings are stored; LoadSettings and SaveSettings must
// use the same one, or a saved value is not found again.
const char* const kSettingsPath[] = {"Settings"};

// A page that holds a reference to its instance through the module-specific interface while shown.
class TTestPage : public QWidget {
public:
    TTestPage() { setObjectName(QStringLiteral("frmTestPage")); setAttribute(Qt::WA_QuitOnClose, false); }
    // Filled by AttachPropertyPage and emptied by DetachPropertyPage; between the two, the page
    // keeps the instance referenced.
    ZULPtr<ITestProbe> module;
};

class TTestModule;

class TTestFace : public TZULModuleFace<ITestProbe> {
public:
    explicit TTestFace(TTestModule* owner);
    ZULResult GetProbe(TTestProbe* probe) override;
    ZULResult SendTest(uint8_t targets, int32_t message, int32_t data, int32_t extra) override;
    ZULResult AddDebugLine(const char* text) override;
    ZULResult ShowDebug() override;
};

class TTestModule : public TZULInstanceBase {
public:
    // StartUp runs in the constructor body, when face_ and probe_ are already initialised and
    // virtual calls reach this class's overrides. Called from the base constructor, it would get
    // the base versions.
    TTestModule(IZULKernel* kernel, uint16_t id, const TZULModuleInfo* info)
        : TZULInstanceBase(kernel, id, info), face_(this)
    {
        StartUp(Services::WithVariableManager);
    }

    ZULResult LoadSettings() override
    {
        // Counted before the check, so a load attempted without a settings service shows up as
        // well.
        ++probe_.LoadCount;
        if (!settings_) return ZUL_E_FAIL;
        settings_->ReadInteger(instanceID_, kSettingsPath, 0, TEST_KEY_COUNTER, &probe_.Counter);
        char* label = nullptr;
        if (ZULSucceeded(settings_->ReadString(instanceID_, kSettingsPath, 0, TEST_KEY_LABEL, &label)) && label) {
            // At most 63 characters are copied, so the last byte keeps the zero it got from
            // probe_{}: a label of 70 characters is cut to its first 63. A shorter label is padded
            // with zeros, which wipes the rest of an older one.
            std::strncpy(probe_.Label, label, sizeof probe_.Label - 1);
            std::free(label);
        }
        return ZUL_OK;
    }

    ZULResult SaveSettings() override
    {
        ++probe_.SaveCount;
        if (!settings_) return ZUL_E_FAIL;
        // Only the stored value goes up, not probe_.Counter. After loading 5, every save writes 6
        // until the next load reads that 6 back, so a test can tell a save followed by a load from
        // a value left in memory.
        settings_->WriteInteger(instanceID_, kSettingsPath, 0, TEST_KEY_COUNTER, probe_.Counter + 1);
        settings_->WriteString(instanceID_, kSettingsPath, 0, TEST_KEY_LABEL, probe_.Label);
        return ZUL_OK;
    }

    // The memory of a destroyed instance is scrubbed, so that code touching an instance after its
    // shut-down crashes here instead of reading values that happen to be still there.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    // The sized form supplies the number of bytes to overwrite. It runs after the destructors, so
    // the members and bases have finished with their data by then.
    static void operator delete(void* p, std::size_t size)
    {
        std::memset(p, 0x5A, size);
        ::operator delete(p);
    }

    TTestProbe Probe()
    {
        // Works on a copy: the counters come from probe_, while the ID, service flags and window
        // addresses are taken from the instance at the moment of the call.
        TTestProbe p = probe_;
        p.InstanceID = instanceID_;
        p.HasSettings = bool(settings_);
        p.HasInstanceControl = bool(instanceControl_);
        p.HasVariables = bool(variables_);
        // The cast to QWidget comes first so that the number is the address of the QWidget part,
        // comparable with the pointers TopLevelWidgets returns.
        p.DebugWindow = reinterpret_cast<uintptr_t>(static_cast<QWidget*>(DebugWindow()));
        p.PropertyPage = reinterpret_cast<uintptr_t>(PropertyPage());
        return p;
    }
    void SendTest(uint8_t targets, int32_t message, int32_t data, int32_t extra) { Send(targets, message, data, extra); }
    void AddDebugLine(const char* text) { DebugLine(text); }
    void ShowDebug() { ShowDebugWindow(); }

protected:
    IZULUnknown* FindInterface(const ZULGUID& iid) override
    {
        // The probe interface is answered with the address of face_, not of the module itself;
        // other IDs go to the base lookup.
        if (iid == IID_ITestProbe) return &face_;
        return TZULInstanceBase::FindInterface(iid);
    }

    ZULResult ReceiveHandler(uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t extra) override
    {
        ++probe_.ReceiveCount;
        probe_.LastSender = sender;
        probe_.LastTargets = targets;
        probe_.LastMessage = message;
        probe_.LastData = data;
        probe_.LastExtra = extra;
        return ZUL_OK;
    }

    QWidget* CreatePropertyPage() override { return new TTestPage; }
    // The static_cast relies on CreatePropertyPage making nothing but TTestPage objects. The
    // reference taken here must be given back in DetachPropertyPage, or the instance could not
    // reach a count of zero.
    void AttachPropertyPage(QWidget* page) override { static_cast<TTestPage*>(page)->module = ZULPtr<ITestProbe>::share(&face_); }
    void DetachPropertyPage(QWidget* page) override { static_cast<TTestPage*>(page)->module.reset(); }

private:
    TTestFace face_;
    TTestProbe probe_{};
};

// The face's members are defined down here because converting between owner_ and TTestModule needs
// the complete class.
TTestFace::TTestFace(TTestModule* owner) : TZULModuleFace<ITestProbe>(owner) {}

ZULResult TTestFace::GetProbe(TTestProbe* probe)
{
    if (!probe) return ZUL_E_FAIL;
    *probe = static_cast<TTestModule*>(owner_)->Probe();
    return ZUL_OK;
}

ZULResult TTestFace::SendTest(uint8_t targets, int32_t message, int32_t data, int32_t extra)
{
    static_cast<TTestModule*>(owner_)->SendTest(targets, message, data, extra);
    return ZUL_OK;
}

ZULResult TTestFace::AddDebugLine(const char* text)
{
    static_cast<TTestModule*>(owner_)->AddDebugLine(text);
    return ZUL_OK;
}

ZULResult TTestFace::ShowDebug()
{
    static_cast<TTestModule*>(owner_)->ShowDebug();
    return ZUL_OK;
}

// The count 2 given in kInfo must follow the length of this array.
constexpr ZULGUID kParents[] = {TEST_PARENT_A, TEST_PARENT_B};

} // namespace

namespace ModuleEntry {

namespace {
constexpr TZULModuleInfo kInfo = MakeModuleInfo({
    MODULE_GUID_TESTMODULE, MODULE_KIND_DEVICE, kParents, 2, kVendor, kWebAddress,
    TEST_MODULE_NAME, TEST_MODULE_DESCRIPTION, TEST_MODULE_DATESTAMP});
}
const TZULModuleInfo kModuleInfo = kInfo;

IZULModule* BuildModule(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info)
{
    // Both refusals come before an object is made, so there is nothing to release on either path.
    if (instanceID == TEST_ID_BUILD_THROWS) throw std::runtime_error("refused by the test module");
    if (instanceID == TEST_ID_BUILD_NULL) return nullptr;
    // Without detach the holder would release its reference on return and leave the caller a
    // dangling pointer.
    return ZULMake<TTestModule>(kernel, instanceID, info).detach(); // the temporary reference CreateInstance drops
}

} // namespace ModuleEntry
