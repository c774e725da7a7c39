#include "SettingsService.h"

#include <optional>
#include <string>

#include "HostKernel.h"
#include "HostRules.h"
#include "HostUtil.h"
#include "KernelService.h"
#include "ZULHeap.h"

namespace zulhost {

static const char* const kKernel = "Kernel";

// A path crosses the interface as an array of texts and its highest index; it is stored as the
// texts joined with "/". high = -1 is the empty path.
static std::optional<std::string> joinPath(IZULSettings::Path path, int32_t high)
{
    if (high < 0) return std::string();
    if (!path || high > 255) return std::nullopt;
    std::string joined;
    for (int32_t i = 0; i <= high; ++i) {
        if (!path[i]) return std::nullopt;
        if (i) joined += '/';
        joined += path[i];
    }
    return joined;
}

namespace {

class SettingsService final : public KernelService<IZULSettings> {
public:
    explicit SettingsService(HostKernel& k) : KernelService(k, k.kernel(), IID_IZULSettings) {}

    ZULResult KeyExists(uint16_t id, Path path, int32_t high, const char* key) override
    {
        auto p = joinPath(path, high);
        if (!p || !key) return ZUL_E_FAIL;
        return k_.store().readSetting(id, *p, key) ? ZUL_OK : ZUL_E_FAIL;
    }
    ZULResult DeleteKey(uint16_t id, Path path, int32_t high, const char* key) override
    {
        auto p = joinPath(path, high);
        if (!p || !key || !k_.settingsWritable(id)) return ZUL_E_FAIL;
        return changed(id, *p, key, k_.store().deleteSetting(id, *p, key));
    }
    ZULResult DeletePath(uint16_t id, Path path, int32_t high) override
    {
        auto p = joinPath(path, high);
        if (!p || !k_.settingsWritable(id)) return ZUL_E_FAIL;
        return changed(id, *p, {}, k_.store().deletePath(id, *p));
    }
    ZULResult DeleteInstanceSettings(uint16_t id) override
    {
        if (!k_.settingsWritable(id)) return ZUL_E_FAIL;
        return changed(id, {}, {}, k_.store().deleteInstanceSettings(id));
    }
    ZULResult GetKeyCount(uint16_t id, Path path, int32_t high, int32_t* count) override
    {
        auto p = joinPath(path, high);
        if (!p || !count) return ZUL_E_FAIL;
        int n = k_.store().keyCount(id, *p);
        if (n < 0) return ZUL_E_FAIL;
        *count = n;
        return ZUL_OK;
    }

    ZULResult WriteBoolean(uint16_t id, Path path, int32_t high, const char* key, bool v) override
    {
        return write(id, path, high, key, SettingValue::ofBoolean(v));
    }
    ZULResult WriteInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t v) override
    {
        return write(id, path, high, key, SettingValue::ofInteger(v));
    }
    ZULResult WriteFloat(uint16_t id, Path path, int32_t high, const char* key, double v) override
    {
        return write(id, path, high, key, SettingValue::ofFloat(v));
    }
    ZULResult WriteString(uint16_t id, Path path, int32_t high, const char* key, const char* v) override
    {
        return write(id, path, high, key, SettingValue::ofString(v ? v : ""));
    }
    ZULResult WriteInt64(uint16_t id, Path path, int32_t high, const char* key, int64_t v) override
    {
        return write(id, path, high, key, SettingValue::ofInt64(v));
    }
    ZULResult WriteDateTime(uint16_t id, Path path, int32_t high, const char* key, double v) override
    {
        return write(id, path, high, key, SettingValue::ofDateTime(v));
    }

    // A read succeeds only for a key stored with the same kind; otherwise *v stays as it was.
    ZULResult ReadBoolean(uint16_t id, Path path, int32_t high, const char* key, bool* v) override
    {
        auto s = read(id, path, high, key, SettingKind::Boolean, v);
        if (!s) return ZUL_E_FAIL;
        *v = s->integer != 0;
        return ZUL_OK;
    }
    ZULResult ReadInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t* v) override
    {
        auto s = read(id, path, high, key, SettingKind::Integer, v);
        if (!s) return ZUL_E_FAIL;
        *v = static_cast<int32_t>(s->integer);
        return ZUL_OK;
    }
    ZULResult ReadFloat(uint16_t id, Path path, int32_t high, const char* key, double* v) override
    {
        auto s = read(id, path, high, key, SettingKind::Float, v);
        if (!s) return ZUL_E_FAIL;
        *v = s->real;
        return ZUL_OK;
    }
    ZULResult ReadString(uint16_t id, Path path, int32_t high, const char* key, char** v) override
    {
        auto s = read(id, path, high, key, SettingKind::String, v);
        if (!s) return ZUL_E_FAIL;
        char* text = ZULHeapText(s->text);
        if (!text) return ZUL_E_FAIL;
        *v = text;
        return ZUL_OK;
    }
    ZULResult ReadInt64(uint16_t id, Path path, int32_t high, const char* key, int64_t* v) override
    {
        auto s = read(id, path, high, key, SettingKind::Int64, v);
        if (!s) return ZUL_E_FAIL;
        *v = s->integer;
        return ZUL_OK;
    }
    ZULResult ReadDateTime(uint16_t id, Path path, int32_t high, const char* key, double* v) override
    {
        auto s = read(id, path, high, key, SettingKind::DateTime, v);
        if (!s) return ZUL_E_FAIL;
        *v = s->real;
        return ZUL_OK;
    }

    ZULResult Reserved21() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved22() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved23() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved24() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved25() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved26() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved27() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved28() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved29() override { return ZUL_E_NOTIMPL; }

private:
    ZULResult write(uint16_t id, Path path, int32_t high, const char* key, const SettingValue& value)
    {
        auto p = joinPath(path, high);
        if (!p || !key || !*key) return ZUL_E_FAIL;
        if (auto why = settingRefusal(*p, key, value.text.size())) {
            k_.log().warning(kKernel, "settings of instance #" + std::to_string(id) + " not written: " + *why);
            return ZUL_E_FAIL;
        }
        if (!k_.settingsWritable(id)) {
            k_.log().warning(kKernel, "settings of instance #" + std::to_string(id) +
                                          " not written: there is no such instance");
            return ZUL_E_FAIL;
        }
        return changed(id, *p, key, k_.store().writeSetting(id, *p, key, value), &value);
    }
    // The listeners hear of what the store has taken.
    ZULResult changed(uint16_t id, const std::string& path, const std::string& key, bool done,
                      const SettingValue* value = nullptr)
    {
        if (!done) return ZUL_E_FAIL;
        k_.settingListeners().notify({id, path, key, value});
        return ZUL_OK;
    }
    template <class Out>
    std::optional<SettingValue> read(uint16_t id, Path path, int32_t high, const char* key, SettingKind kind, Out* out)
    {
        auto p = joinPath(path, high);
        if (!p || !key || !out) return std::nullopt;
        auto v = k_.store().readSetting(id, *p, key);
        if (!v || v->kind != kind) return std::nullopt;
        return v;
    }

};

} // namespace

ZULPtr<IZULSettings> createSettingsService(HostKernel& kernel) { return ZULMake<SettingsService>(kernel); }

} // namespace zulhost
