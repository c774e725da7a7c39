#include "VariableService.h"

#include <optional>

#include "HostKernel.h"
#include "HostUtil.h"
#include "KernelService.h"
#include "ZULHeap.h"

namespace zulhost {

static const char* const kVariables = "Variables";

namespace {

class VariableService final : public KernelService<IZULVariableManager> {
public:
    explicit VariableService(HostKernel& k) : KernelService(k, k.kernel(), IID_IZULVariableManager) {}

    ZULResult CreateVariable(const char* id, uint8_t type) override
    {
        if (!id) return ZUL_E_FAIL;
        std::string error;
        ZULResult r = k_.variables().create(id, type, &error);
        if (ZULFailed(r)) k_.log().error(kVariables, "CreateVariable: " + error);
        return r;
    }
    ZULResult DeleteVariable(const char* id) override { return id ? k_.variables().remove(id) : ZUL_E_FAIL; }
    ZULResult VariableExists(const char* id) override
    {
        return id && k_.store().variable(id) ? ZUL_OK : ZUL_E_FAIL;
    }
    ZULResult GetVariableType(const char* id, uint8_t* type) override
    {
        auto v = find(id, type);
        if (!v) return ZUL_E_FAIL;
        *type = v->type;
        return ZUL_OK;
    }
    ZULResult GetVariableChanged(const char* id, double* when) override
    {
        auto v = find(id, when);
        if (!v) return ZUL_E_FAIL;
        *when = v->changed;
        return ZUL_OK;
    }

    ZULResult SetVariableBoolean(const char* id, bool value) override
    {
        VariableValue v;
        v.boolean = value;
        return k_.variables().set(id, VAR_TYPE_BOOLEAN, v);
    }
    ZULResult SetVariableInteger(const char* id, int32_t value) override
    {
        VariableValue v;
        v.integer = value;
        return k_.variables().set(id, VAR_TYPE_INTEGER, v);
    }
    ZULResult SetVariableFloat(const char* id, float value) override
    {
        VariableValue v;
        v.real = value;
        return k_.variables().set(id, VAR_TYPE_FLOAT, v);
    }
    ZULResult SetVariableString(const char* id, const char* value) override
    {
        VariableValue v;
        v.text = value ? value : "";
        return k_.variables().set(id, VAR_TYPE_STRING, v);
    }
    ZULResult SetVariableDateTime(const char* id, double value) override
    {
        VariableValue v;
        v.real = value;
        return k_.variables().set(id, VAR_TYPE_DATETIME, v);
    }

    // A get of another type fails and leaves *value as it was; GetVariableString gives any
    // variable's value as text.
    ZULResult GetVariableBoolean(const char* id, bool* value) override
    {
        auto v = find(id, value, VAR_TYPE_BOOLEAN);
        if (!v) return ZUL_E_FAIL;
        *value = v->value.boolean;
        return ZUL_OK;
    }
    ZULResult GetVariableInteger(const char* id, int32_t* value) override
    {
        auto v = find(id, value, VAR_TYPE_INTEGER);
        if (!v) return ZUL_E_FAIL;
        *value = static_cast<int32_t>(v->value.integer);
        return ZUL_OK;
    }
    ZULResult GetVariableFloat(const char* id, float* value) override
    {
        auto v = find(id, value, VAR_TYPE_FLOAT);
        if (!v) return ZUL_E_FAIL;
        *value = static_cast<float>(v->value.real);
        return ZUL_OK;
    }
    ZULResult GetVariableString(const char* id, char** value) override
    {
        auto v = find(id, value);
        if (!v) return ZUL_E_FAIL;
        char* text = ZULHeapText(v->valueText());
        if (!text) return ZUL_E_FAIL;
        *value = text;
        return ZUL_OK;
    }
    ZULResult GetVariableDateTime(const char* id, double* value) override
    {
        auto v = find(id, value, VAR_TYPE_DATETIME);
        if (!v) return ZUL_E_FAIL;
        *value = v->value.real;
        return ZUL_OK;
    }
    ZULResult GetVariableCount(int32_t* count) override
    {
        if (!count) return ZUL_E_FAIL;
        *count = k_.store().variableCount();
        return ZUL_OK;
    }
    ZULResult Reserved20() override { return ZUL_E_NOTIMPL; }

private:
    template <class Out>
    std::optional<StoredVariable> find(const char* id, Out* out, int type = -1)
    {
        if (!id || !out) return std::nullopt;
        auto v = k_.store().variable(id);
        if (!v || (type >= 0 && v->type != type)) return std::nullopt;
        return v;
    }

};

} // namespace

ZULPtr<IZULVariableManager> createVariableService(HostKernel& kernel) { return ZULMake<VariableService>(kernel); }

} // namespace zulhost
