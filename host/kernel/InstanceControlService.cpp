#include "InstanceControlService.h"

#include "HostKernel.h"
#include "HostUtil.h"
#include "KernelService.h"
#include "ZULHeap.h"

namespace zulhost {

static const char* const kKernel = "Kernel";

namespace {

// The array is the caller's (free()); an empty list is a null array and a count of 0.
ZULResult handOut(const std::vector<TZULModuleInstance*>& records, TZULModuleInstances* list, int32_t* count)
{
    bool ok = true;
    TZULModuleInstances array = ZULHeapArray(records, &ok);
    if (!ok) return ZUL_E_FAIL;
    *list = array;
    *count = static_cast<int32_t>(records.size());
    return ZUL_OK;
}

class InstanceControlService final : public KernelService<IZULInstanceControl> {
public:
    explicit InstanceControlService(HostKernel& k) : KernelService(k, k.kernel(), IID_IZULInstanceControl) {}

    // A plug-in's new instance gets the module's name and its ID as its name and no parent.
    ZULResult CreateInstance(ZULGUID module, TZULModuleInstance** instance, int32_t) override
    {
        if (!instance) return ZUL_E_FAIL;
        std::string error;
        ZULResult r = k_.createInstance(module, std::string(), 0, instance, &error);
        if (ZULFailed(r)) k_.log().error(kKernel, "CreateInstance: " + error);
        return r;
    }
    ZULResult DeleteInstance(uint16_t id) override { return k_.deleteInstance(id); }
    ZULResult RenameInstance(uint16_t id, const char* name) override
    {
        return name ? k_.renameInstance(id, name) : ZUL_E_FAIL;
    }
    ZULResult ConnectInstance(uint16_t id, uint16_t parent) override
    {
        std::string error;
        ZULResult r = k_.connectInstance(id, parent, &error);
        if (ZULFailed(r)) k_.log().error(kKernel, "ConnectInstance: " + error);
        return r;
    }
    ZULResult DisconnectInstance(uint16_t id) override { return k_.connectInstance(id, 0); }
    ZULResult GetParentInstance(uint16_t id, uint16_t* parent) override
    {
        auto view = k_.instance(id);
        if (!view || !parent) return ZUL_E_FAIL;
        *parent = view->parent;
        return ZUL_OK;
    }
    // A null GUID lists every instance.
    ZULResult GetInstanceList(ZULGUID module, TZULModuleInstances* list, int32_t* count) override
    {
        if (!list || !count) return ZUL_E_FAIL;
        const bool all = isNullGuid(module);
        return handOut(k_.records([&](const TZULModuleInstance& r) { return all || r.ModuleGUID == module; }), list,
                       count);
    }
    ZULResult GetInstance(uint16_t id, TZULModuleInstance** instance) override
    {
        if (!instance) return ZUL_E_FAIL;
        TZULModuleInstance* found = k_.record(id);
        if (!found) return ZUL_E_FAIL;
        *instance = found;
        return ZUL_OK;
    }
    ZULResult GetChildInstances(uint16_t id, TZULModuleInstances* list, int32_t* count) override
    {
        if (!list || !count || !k_.instance(id)) return ZUL_E_FAIL;
        return handOut(k_.records([&](const TZULModuleInstance& r) { return r.ParentID == id; }), list, count);
    }
    ZULResult ShowInstancePage(uint16_t id) override { return k_.showPropertyPage(id); }
    ZULResult Reserved14() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved15() override { return ZUL_E_NOTIMPL; }

};

} // namespace

ZULPtr<IZULInstanceControl> createInstanceControlService(HostKernel& kernel) { return ZULMake<InstanceControlService>(kernel); }

} // namespace zulhost
