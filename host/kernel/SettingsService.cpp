#include "SettingsService.h"

#include <optional>
#include <string>
#include <type_traits>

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

// A typed slot's value as the store keeps it, and back: texts in `text`, Float and DateTime in
// `real`, the other kinds in `integer`. A null text is written as the empty one; a text read
// is handed out on the interface's heap.
template <class T>
static SettingValue stored(SettingKind kind, T v)
{
    SettingValue s;
    s.kind = kind;
    if constexpr (std::is_same_v<T, const char*>)
        s.text = v ? v : "";
    else if constexpr (std::is_floating_point_v<T>)
        s.real = v;
    else
        s.integer = v;
    return s;
}

template <class T>
static bool load(const SettingValue& s, T* out)
{
    if constexpr (std::is_same_v<T, char*>) {
        char* text = ZULHeapText(s.text);
        if (!text) return false;
        *out = text;
    } else if constexpr (std::is_same_v<T, bool>) {
        *out = s.integer != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        *out = s.real;
    } else {
        *out = static_cast<T>(s.integer);
    }
    return true;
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

    // Each typed slot names its kind; write and read below do the rest for all of them.
    ZULResult WriteBoolean(uint16_t id, Path path, int32_t high, const char* key, bool v) override
    {
        return write(id, path, high, key, SettingKind::Boolean, v);
    }
    ZULResult WriteInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t v) override
    {
        return write(id, path, high, key, SettingKind::Integer, v);
    }
    ZULResult WriteFloat(uint16_t id, Path path, int32_t high, const char* key, double v) override
    {
        return write(id, path, high, key, SettingKind::Float, v);
    }
    ZULResult WriteString(uint16_t id, Path path, int32_t high, const char* key, const char* v) override
    {
        return write(id, path, high, key, SettingKind::String, v);
    }
    ZULResult WriteInt64(uint16_t id, Path path, int32_t high, const char* key, int64_t v) override
    {
        return write(id, path, high, key, SettingKind::Int64, v);
    }
    ZULResult WriteDateTime(uint16_t id, Path path, int32_t high, const char* key, double v) override
    {
        return write(id, path, high, key, SettingKind::DateTime, v);
    }
    ZULResult ReadBoolean(uint16_t id, Path path, int32_t high, const char* key, bool* v) override
    {
        return read(id, path, high, key, SettingKind::Boolean, v);
    }
    ZULResult ReadInteger(uint16_t id, Path path, int32_t high, const char* key, int32_t* v) override
    {
        return read(id, path, high, key, SettingKind::Integer, v);
    }
    ZULResult ReadFloat(uint16_t id, Path path, int32_t high, const char* key, double* v) override
    {
        return read(id, path, high, key, SettingKind::Float, v);
    }
    ZULResult ReadString(uint16_t id, Path path, int32_t high, const char* key, char** v) override
    {
        return read(id, path, high, key, SettingKind::String, v);
    }
    ZULResult ReadInt64(uint16_t id, Path path, int32_t high, const char* key, int64_t* v) override
    {
        return read(id, path, high, key, SettingKind::Int64, v);
    }
    ZULResult ReadDateTime(uint16_t id, Path path, int32_t high, const char* key, double* v) override
    {
        return read(id, path, high, key, SettingKind::DateTime, v);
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
    template <class T>
    ZULResult write(uint16_t id, Path path, int32_t high, const char* key, SettingKind kind, T v)
    {
        const SettingValue value = stored(kind, v);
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
    // A read succeeds only for a key stored with the same kind; otherwise *out stays as it was.
    template <class T>
    ZULResult read(uint16_t id, Path path, int32_t high, const char* key, SettingKind kind, T* out)
    {
        auto p = joinPath(path, high);
        if (!p || !key || !out) return ZUL_E_FAIL;
        auto v = k_.store().readSetting(id, *p, key);
        if (!v || v->kind != kind) return ZUL_E_FAIL;
        return load(*v, out) ? ZUL_OK : ZUL_E_FAIL;
    }
};

} // namespace

ZULPtr<IZULSettings> createSettingsService(HostKernel& kernel) { return ZULMake<SettingsService>(kernel); }

} // namespace zulhost
