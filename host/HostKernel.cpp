#include "HostKernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QThread>

#include "HostUtil.h"
#include "PickList.h"

namespace zulhost {

static const char* const kKernel = "Kernel";
static const char* const kVariables = "Variables";

// ---------------------------------------------------------------------------------------------
// Reference counting of the kernel's own objects. They live as long as the kernel; the count is
// kept so that the interface behaves as callers expect, not to free anything.

template <class Interface>
class ServiceBase : public Interface {
public:
    explicit ServiceBase(IZULKernel* kernel, const ZULGUID& iid) : kernel_(kernel), iid_(iid) {}

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override
    {
        if (!out) return ZUL_E_FAIL;
        if (iid == iid_ || iid == IID_IZULMessageSink || iid == IID_IZULUnknown) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return ZUL_OK;
        }
        return kernel_->QueryInterface(iid, out); // the other services are one query away
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override { return --refs_; }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }

protected:
    IZULKernel* kernel_;

private:
    ZULGUID iid_;
    std::atomic<uint32_t> refs_{0};
};

// ---------------------------------------------------------------------------------------------
// IZULSettings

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

class HostKernel::SettingsService final : public ServiceBase<IZULSettings> {
public:
    explicit SettingsService(HostKernel& k) : ServiceBase(k.kernel(), IID_IZULSettings), k_(k) {}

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
        return k_.store().deleteSetting(id, *p, key) ? ZUL_OK : ZUL_E_FAIL;
    }
    ZULResult DeletePath(uint16_t id, Path path, int32_t high) override
    {
        auto p = joinPath(path, high);
        if (!p || !k_.settingsWritable(id)) return ZUL_E_FAIL;
        return k_.store().deletePath(id, *p) ? ZUL_OK : ZUL_E_FAIL;
    }
    ZULResult DeleteInstanceSettings(uint16_t id) override
    {
        if (!k_.settingsWritable(id)) return ZUL_E_FAIL;
        return k_.store().deleteInstanceSettings(id) ? ZUL_OK : ZUL_E_FAIL;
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
        char* text = heapText(s->text);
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
        if (!k_.settingsWritable(id)) {
            k_.log().warning(kKernel, "settings of instance #" + std::to_string(id) +
                                          " not written: there is no such instance");
            return ZUL_E_FAIL;
        }
        return k_.store().writeSetting(id, *p, key, value) ? ZUL_OK : ZUL_E_FAIL;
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

    HostKernel& k_;
};

// ---------------------------------------------------------------------------------------------
// IZULInstanceControl

class HostKernel::InstanceControlService final : public ServiceBase<IZULInstanceControl> {
public:
    explicit InstanceControlService(HostKernel& k) : ServiceBase(k.kernel(), IID_IZULInstanceControl), k_(k) {}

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
        return handOut(k_.recordsWhere([&](const Instance& i) { return all || i.record.ModuleGUID == module; }), list,
                       count);
    }
    ZULResult GetInstance(uint16_t id, TZULModuleInstance** instance) override
    {
        if (!instance) return ZUL_E_FAIL;
        auto records = k_.recordsWhere([&](const Instance& i) { return i.record.InstanceID == id; });
        if (records.empty()) return ZUL_E_FAIL;
        *instance = records.front();
        return ZUL_OK;
    }
    ZULResult GetChildInstances(uint16_t id, TZULModuleInstances* list, int32_t* count) override
    {
        if (!list || !count || !k_.instance(id)) return ZUL_E_FAIL;
        return handOut(k_.recordsWhere([&](const Instance& i) { return i.record.ParentID == id; }), list, count);
    }
    ZULResult ShowInstancePage(uint16_t id) override { return k_.showPropertyPage(id); }
    ZULResult Reserved14() override { return ZUL_E_NOTIMPL; }
    ZULResult Reserved15() override { return ZUL_E_NOTIMPL; }

private:
    HostKernel& k_;
};

// ---------------------------------------------------------------------------------------------
// IZULVariableManager

class HostKernel::VariableService final : public ServiceBase<IZULVariableManager> {
public:
    explicit VariableService(HostKernel& k) : ServiceBase(k.kernel(), IID_IZULVariableManager), k_(k) {}

    ZULResult CreateVariable(const char* id, uint8_t type) override
    {
        if (!id) return ZUL_E_FAIL;
        std::string error;
        ZULResult r = k_.createVariable(id, type, &error);
        if (ZULFailed(r)) k_.log().error(kVariables, "CreateVariable: " + error);
        return r;
    }
    ZULResult DeleteVariable(const char* id) override { return id ? k_.deleteVariable(id) : ZUL_E_FAIL; }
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
        return k_.setVariable(id, VAR_TYPE_BOOLEAN, v);
    }
    ZULResult SetVariableInteger(const char* id, int32_t value) override
    {
        VariableValue v;
        v.integer = value;
        return k_.setVariable(id, VAR_TYPE_INTEGER, v);
    }
    ZULResult SetVariableFloat(const char* id, float value) override
    {
        VariableValue v;
        v.real = value;
        return k_.setVariable(id, VAR_TYPE_FLOAT, v);
    }
    ZULResult SetVariableString(const char* id, const char* value) override
    {
        VariableValue v;
        v.text = value ? value : "";
        return k_.setVariable(id, VAR_TYPE_STRING, v);
    }
    ZULResult SetVariableDateTime(const char* id, double value) override
    {
        VariableValue v;
        v.real = value;
        return k_.setVariable(id, VAR_TYPE_DATETIME, v);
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
        char* text = heapText(v->valueText());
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

    HostKernel& k_;
};

// ---------------------------------------------------------------------------------------------
// The kernel

HostKernel::HostKernel(KernelConfig config, QObject* parent) : QObject(parent), config_(std::move(config))
{
    makeFolders(config_.dataFolder);
    log_.setStandardError(config_.logToStandardError);
    log_.addListener([this](const std::string& text) {
        const QString line = QString::fromStdString(text);
        qint64 sequence = 0;
        {
            std::lock_guard lock(recentMutex_);
            recentLog_.push_back(line);
            if (recentLog_.size() > kRecentLogLines) recentLog_.pop_front();
            sequence = ++logSequence_;
        }
        emit logLine(line, sequence);
    });
    const std::string logFile = config_.dataFolder + "/zulkernel.log";
    const bool logOpen = log_.openFile(logFile);
    store_ = HostStore::open(config_.dataFolder + "/zulkernel.db");
    store_->setErrorHandler([this](const std::string& text) { log_.error(kKernel, text); });
    if (!logOpen) log_.error(kKernel, "cannot write the log file " + logFile);
    settings_ = std::make_unique<SettingsService>(*this);
    control_ = std::make_unique<InstanceControlService>(*this);
    variables_ = std::make_unique<VariableService>(*this);

    auto pickList = ModuleLibrary::builtIn(pickListModuleInfo());
    pickList->factory = [this](uint16_t id) { return createPickListInstance(*this, id); };
    modules_.push_back(std::move(pickList));
}

HostKernel::~HostKernel() { shutdown(); }

QStringList HostKernel::recentLog(qint64* lastSequence) const
{
    std::lock_guard lock(recentMutex_);
    if (lastSequence) *lastSequence = logSequence_;
    return QStringList(recentLog_.begin(), recentLog_.end());
}

bool HostKernel::onUiThread() const { return QThread::currentThread() == thread(); }

void HostKernel::start()
{
    if (started_) return;
    started_ = true;
    log_.info(kKernel, "zulkernel starting; data folder " + config_.dataFolder + ", plug-ins from " +
                           config_.pluginFolder);
    loadModules();
    createStoredInstances();
    emit instancesChanged();
    emit variablesChanged();
}

void HostKernel::loadModules()
{
    for (const std::string& path : ModuleLibrary::libraryFiles(config_.pluginFolder)) {
        auto m = ModuleLibrary::load(path, log_);
        if (!m) continue;
        if (const ModuleLibrary* other = findModule(m->guid())) {
            log_.error("Loader", path + ": module " + m->name() + " has the GUID " + guidToString(m->guid()) +
                                     " of the module " + other->name() + " (" + other->path() +
                                     "), which is loaded already; the library is skipped");
            continue;
        }
        ZULResult r = ZUL_E_FAIL;
        try {
            r = m->info().Register(kernel());
        } catch (...) {
        }
        if (ZULFailed(r)) {
            log_.error("Loader", path + ": Register of module " + m->name() + " failed; the library is skipped");
            continue;
        }
        m->state = ModuleLibrary::State::Registered;
        log_.info("Loader", "module " + m->name() + " " + guidToString(m->guid()) + " (" + moduleKindName(m->kind()) +
                                ") loaded from " + path);
        modules_.push_back(std::move(m));
    }
}

void HostKernel::createStoredInstances()
{
    std::vector<StoredInstance> stored = store_->instances();
    std::map<uint16_t, const StoredInstance*> byId;
    for (auto& s : stored) byId[s.id] = &s;
    // Parents before children: by depth in the stored tree, then by ID.
    auto depth = [&](const StoredInstance& s) {
        int d = 0;
        uint16_t p = s.parent;
        while (p && byId.count(p) && d < 65536) {
            p = byId[p]->parent;
            ++d;
        }
        return d;
    };
    std::vector<std::pair<int, const StoredInstance*>> order;
    for (auto& s : stored) order.emplace_back(depth(s), &s);
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [d, s] : order) {
        const ModuleLibrary* m = findModule(s->module);
        if (!m || m->isBuiltIn()) {
            log_.error(kKernel, "instance #" + std::to_string(s->id) + " \"" + s->name + "\" of module " +
                                    guidToString(s->module) + " is not started: that module is not loaded. "
                                    "It stays in the store.");
            continue;
        }
        if (ZULFailed(instantiate(*m, *s, false, nullptr)))
            log_.error(kKernel, "instance #" + std::to_string(s->id) + " \"" + s->name +
                                    "\" could not be created; it stays in the store");
    }
}

void HostKernel::shutdown()
{
    if (stopped_) return;
    stopped_ = true;
    if (!started_) return;
    log_.info(kKernel, "shutting down");

    // Pages first: a shown page holds a reference to its instance.
    std::vector<std::shared_ptr<Instance>> all;
    {
        std::lock_guard lock(registryMutex_);
        for (auto& [id, i] : instances_) {
            i->gone = true;
            all.push_back(i);
        }
    }
    for (auto& i : all)
        if (i->ref) try {
                i->ref->HidePropertyPage();
            } catch (...) {
            }
    // Devices before the instances they hang on: deepest first.
    auto depthOf = [&](const Instance& i) {
        int d = 0;
        std::lock_guard lock(registryMutex_);
        for (uint16_t p = i.record.ParentID; p && d < 65536; ++d) {
            auto it = instances_.find(p);
            if (it == instances_.end()) break;
            p = it->second->record.ParentID;
        }
        return d;
    };
    std::vector<std::pair<int, std::shared_ptr<Instance>>> order;
    for (auto& i : all) order.emplace_back(depthOf(*i), i);
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (auto& [d, i] : order) {
        uint32_t left = release(*i);
        if (left != 0) {
            const_cast<ModuleLibrary*>(i->module)->keepMapped = true;
            log_.warning(kKernel, "instance #" + std::to_string(i->record.InstanceID) + " still has " +
                                      std::to_string(left) + " reference(s) after its release; the library " +
                                      i->module->path() + " stays loaded");
        }
    }
    {
        std::lock_guard lock(registryMutex_);
        for (auto& [id, i] : instances_) {
            i->record.Module = nullptr;
            retired_.push_back(i);
        }
        instances_.clear();
    }
    // Unregister last, after every instance of the module is gone, then unload; in reverse order
    // of loading.
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
        ModuleLibrary& m = **it;
        if (m.state != ModuleLibrary::State::Registered) continue;
        try {
            m.info().Unregister();
        } catch (...) {
        }
        m.state = ModuleLibrary::State::Unregistered;
    }
    while (!modules_.empty()) modules_.pop_back();
    log_.info(kKernel, "stopped");
    emit instancesChanged();
}

// IZULKernel ----------------------------------------------------------------------------------

ZULResult HostKernel::QueryInterface(const ZULGUID& iid, void** out)
{
    if (!out) return ZUL_E_FAIL;
    IZULUnknown* found = nullptr;
    if (iid == IID_IZULKernel || iid == IID_IZULMessageSink || iid == IID_IZULUnknown)
        found = static_cast<IZULKernel*>(this);
    else if (iid == IID_IZULSettings)
        found = settings_.get();
    else if (iid == IID_IZULInstanceControl)
        found = control_.get();
    else if (iid == IID_IZULVariableManager)
        found = variables_.get();
    if (!found) {
        *out = nullptr;
        return ZUL_E_NOINTERFACE;
    }
    found->AddRef();
    *out = found;
    return ZUL_OK;
}

uint32_t HostKernel::AddRef() { return ++refs_; }
uint32_t HostKernel::Release() { return --refs_; }
ZULResult HostKernel::ReceiveMessage(int32_t) { return ZUL_E_FAIL; }

ZULResult HostKernel::GetVersion(uint32_t* version)
{
    if (!version) return ZUL_E_FAIL;
    *version = kVersion;
    return ZUL_OK;
}

ZULResult HostKernel::GetDataFolder(char** folder)
{
    if (!folder) return ZUL_E_FAIL;
    char* text = heapText(config_.dataFolder);
    if (!text) return ZUL_E_FAIL;
    *folder = text;
    return ZUL_OK;
}

ZULResult HostKernel::GetPluginFolder(char** folder)
{
    if (!folder) return ZUL_E_FAIL;
    char* text = heapText(config_.pluginFolder);
    if (!text) return ZUL_E_FAIL;
    *folder = text;
    return ZUL_OK;
}

ZULResult HostKernel::LogMessage(int32_t kind, const char* sender, const char* message)
{
    log_.write(kind, sender ? sender : "", message ? message : "");
    return ZUL_OK;
}

ZULResult HostKernel::GetInstanceCount(int32_t* count)
{
    if (!count) return ZUL_E_FAIL;
    *count = static_cast<int32_t>(recordsWhere([](const Instance&) { return true; }).size());
    return ZUL_OK;
}

ZULResult HostKernel::GetModuleCount(int32_t* count)
{
    if (!count) return ZUL_E_FAIL;
    *count = static_cast<int32_t>(modules_.size());
    return ZUL_OK;
}

ZULResult HostKernel::Reserved10() { return ZUL_E_NOTIMPL; }
ZULResult HostKernel::Reserved11() { return ZUL_E_NOTIMPL; }

// Modules -------------------------------------------------------------------------------------

std::vector<const ModuleLibrary*> HostKernel::modules() const
{
    std::vector<const ModuleLibrary*> out;
    for (auto& m : modules_) out.push_back(m.get());
    return out;
}

ModuleLibrary* HostKernel::moduleFor(const ZULGUID& guid) const
{
    for (auto& m : modules_)
        if (m->guid() == guid) return m.get();
    return nullptr;
}

const ModuleLibrary* HostKernel::findModule(const ZULGUID& guid) const { return moduleFor(guid); }

const ModuleLibrary* HostKernel::findModuleByName(const std::string& name) const
{
    if (auto g = guidFromString(name)) return findModule(*g);
    for (auto& m : modules_)
        if (QString::fromStdString(m->name()).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return m.get();
    return nullptr;
}

bool HostKernel::parentAllowed(const ModuleLibrary& child, const ModuleLibrary& parent, std::string* error)
{
    if (child.acceptsParent(parent.guid())) return true;
    if (error) {
        if (child.parentModules().empty())
            *error = "an instance of " + child.name() + " cannot be connected to another instance";
        else
            *error = "an instance of " + child.name() + " cannot be connected to an instance of " + parent.name();
    }
    return false;
}

// Instances -----------------------------------------------------------------------------------

std::set<uint16_t> HostKernel::idsInUse() const
{
    std::lock_guard lock(registryMutex_);
    std::set<uint16_t> ids = releasing_;
    for (auto& [id, i] : instances_) ids.insert(id);
    return ids;
}

bool HostKernel::settingsWritable(uint16_t id) const
{
    std::lock_guard lock(registryMutex_);
    return instances_.count(id) != 0;
}

ZULResult HostKernel::instantiate(const ModuleLibrary& module, const StoredInstance& stored, bool temporary,
                                  TZULModuleInstance** record)
{
    auto inst = std::make_shared<Instance>();
    inst->module = &module;
    inst->temporary = temporary;
    inst->record.InstanceID = stored.id;
    inst->record.ModuleGUID = module.guid();
    inst->record.ParentID = stored.parent;
    inst->record.ModuleKind = module.kind();
    ZULSetShortString(inst->record.Name, stored.name.c_str());
    {
        // Registered before the entry runs: the new instance reads and writes its settings while
        // it is being built.
        std::lock_guard lock(registryMutex_);
        instances_[stored.id] = inst;
    }
    IZULModule* object = nullptr;
    ZULResult r = ZUL_E_FAIL;
    try {
        if (module.factory) {
            object = module.factory(stored.id);
            r = object ? ZUL_OK : ZUL_E_FAIL;
        } else {
            r = module.info().CreateInstance(stored.id, &object);
        }
    } catch (...) {
        r = ZUL_E_FAIL;
    }
    if (ZULFailed(r) || !object) {
        std::lock_guard lock(registryMutex_);
        instances_.erase(stored.id);
        return ZUL_E_FAIL;
    }
    // The entry hands over the only reference. Message entries are exchanged before anything
    // else can run on this thread: the instance's timers send through the SendHandler.
    TZULMessageHandlers handlers{};
    handlers.SendHandler = {&HostKernel::sendEntry, this};
    try {
        if (ZULFailed(object->SetMessageHandlers(&handlers)))
            log_.error(kKernel, "instance #" + std::to_string(stored.id) + ": SetMessageHandlers failed");
    } catch (...) {
        handlers.ReceiveHandler = {};
    }
    {
        std::lock_guard lock(registryMutex_);
        inst->ref = ZULPtr<IZULModule>::adopt(object);
        inst->record.Module = object;
        inst->receive = handlers.ReceiveHandler;
        inst->ready = true;
    }
    if (record) *record = &inst->record;
    return ZUL_OK;
}

ZULResult HostKernel::createInstance(const ZULGUID& moduleGuid, const std::string& requestedName, uint16_t parent,
                                     TZULModuleInstance** record, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return ZUL_E_FAIL;
    };
    if (!onUiThread()) return fail("instances are created on the user-interface thread only");
    if (stopped_) return fail("the kernel is shutting down");
    const ModuleLibrary* module = findModule(moduleGuid);
    if (!module) return fail("no module " + guidToString(moduleGuid) + " is loaded");
    const bool temporary = module->isBuiltIn();
    if (parent) {
        auto p = instance(parent);
        if (!p) return fail("there is no instance #" + std::to_string(parent));
        std::string why;
        if (!parentAllowed(*module, *findModule(p->module), &why)) return fail(why);
    }
    const uint16_t id = store_->allocateId(idsInUse());
    if (id == 0) return fail("no instance ID is free");
    StoredInstance stored;
    stored.id = id;
    stored.module = moduleGuid;
    stored.name = requestedName.empty() ? module->name() + " #" + std::to_string(id) : requestedName;
    stored.parent = parent;
    if (stored.name.size() > 255) return fail("the name is longer than 255 bytes");
    // Stored first, so that a crash right after creation still finds the instance next time.
    if (!temporary && !store_->insertInstance(stored)) return fail("the instance could not be stored");
    if (ZULFailed(instantiate(*module, stored, temporary, record))) {
        if (!temporary) store_->deleteInstance(id);
        return fail("the module " + module->name() + " could not create an instance");
    }
    if (!temporary) {
        log_.info(kKernel, "instance #" + std::to_string(id) + " \"" + stored.name + "\" of " + module->name() +
                               " created" + (parent ? " below #" + std::to_string(parent) : std::string()));
        emit instancesChanged();
    }
    return ZUL_OK;
}

uint32_t HostKernel::release(Instance& inst)
{
    IZULModule* object = nullptr;
    {
        std::lock_guard lock(registryMutex_);
        inst.gone = true;
        object = inst.ref.detach();
    }
    if (!object) return 0;
    uint32_t left = 0;
    try {
        object->HidePropertyPage();
        left = object->Release();
    } catch (...) {
    }
    return left;
}

void HostKernel::retire(std::shared_ptr<Instance> inst)
{
    std::lock_guard lock(registryMutex_);
    inst->record.Module = nullptr;
    retired_.push_back(std::move(inst));
}

ZULResult HostKernel::deleteInstance(uint16_t id)
{
    if (!onUiThread()) {
        log_.error(kKernel, "DeleteInstance is for the user-interface thread only");
        return ZUL_E_FAIL;
    }
    std::shared_ptr<Instance> inst;
    {
        std::lock_guard lock(registryMutex_);
        auto it = instances_.find(id);
        if (it == instances_.end() || !it->second->ready || it->second->gone) return ZUL_E_FAIL;
        inst = it->second;
        inst->gone = true;
        instances_.erase(it);
        releasing_.insert(id);
        for (auto& [cid, child] : instances_)
            if (child->record.ParentID == id) child->record.ParentID = 0;
    }
    const std::string name(ZULShortStringData(inst->record.Name), ZULShortStringLength(inst->record.Name));
    release(*inst);
    // After the release: what the instance saved while going away is removed with it.
    if (inst->temporary)
        store_->deleteInstanceSettings(id);
    else
        store_->deleteInstance(id);
    {
        std::lock_guard lock(registryMutex_);
        releasing_.erase(id);
    }
    const bool temporary = inst->temporary;
    retire(std::move(inst));
    if (!temporary) {
        log_.info(kKernel, "instance #" + std::to_string(id) + " \"" + name + "\" deleted");
        emit instancesChanged();
    }
    return ZUL_OK;
}

ZULResult HostKernel::renameInstance(uint16_t id, const std::string& name)
{
    if (name.empty() || name.size() > 255) return ZUL_E_FAIL;
    bool temporary = false;
    {
        std::lock_guard lock(registryMutex_);
        auto it = instances_.find(id);
        if (it == instances_.end() || it->second->gone) return ZUL_E_FAIL;
        ZULSetShortString(it->second->record.Name, name.c_str());
        temporary = it->second->temporary;
    }
    if (!temporary && !store_->renameInstance(id, name)) return ZUL_E_FAIL;
    emit instancesChanged();
    return ZUL_OK;
}

ZULResult HostKernel::connectInstance(uint16_t id, uint16_t parent, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return ZUL_E_FAIL;
    };
    auto child = instance(id);
    if (!child) return fail("there is no instance #" + std::to_string(id));
    if (child->temporary) return fail("a temporary instance cannot be connected");
    if (parent) {
        auto p = instance(parent);
        if (!p) return fail("there is no instance #" + std::to_string(parent));
        std::string why;
        if (!parentAllowed(*findModule(child->module), *findModule(p->module), &why)) return fail(why);
        // No loops: the new parent must not hang below the child (bounded, in case the stored
        // tree has one already).
        int steps = 0;
        for (uint16_t a = parent; a && steps < 65536; ++steps) {
            if (a == id) return fail("instance #" + std::to_string(parent) + " hangs below #" + std::to_string(id));
            auto up = instance(a);
            a = up ? up->parent : 0;
        }
    }
    {
        std::lock_guard lock(registryMutex_);
        auto it = instances_.find(id);
        if (it == instances_.end()) return fail("there is no instance #" + std::to_string(id));
        it->second->record.ParentID = parent;
    }
    if (!store_->setParent(id, parent)) return fail("the connection could not be stored");
    emit instancesChanged();
    return ZUL_OK;
}

ZULResult HostKernel::showPropertyPage(uint16_t id)
{
    if (!onUiThread()) return ZUL_E_FAIL;
    ZULPtr<IZULModule> object;
    {
        std::lock_guard lock(registryMutex_);
        auto it = instances_.find(id);
        if (it == instances_.end() || it->second->gone || !it->second->ref) return ZUL_E_FAIL;
        object = it->second->ref;
    }
    try {
        return object->ShowPropertyPage();
    } catch (...) {
        return ZUL_E_FAIL;
    }
}

ZULResult HostKernel::hidePropertyPage(uint16_t id)
{
    if (!onUiThread()) return ZUL_E_FAIL;
    ZULPtr<IZULModule> object;
    {
        std::lock_guard lock(registryMutex_);
        auto it = instances_.find(id);
        if (it == instances_.end() || it->second->gone || !it->second->ref) return ZUL_E_FAIL;
        object = it->second->ref;
    }
    try {
        return object->HidePropertyPage();
    } catch (...) {
        return ZUL_E_FAIL;
    }
}

static InstanceView viewOf(const TZULModuleInstance& r, const ModuleLibrary* m, bool temporary)
{
    InstanceView v;
    v.id = r.InstanceID;
    v.name.assign(ZULShortStringData(r.Name), ZULShortStringLength(r.Name));
    v.module = r.ModuleGUID;
    v.moduleName = m ? m->name() : guidToString(r.ModuleGUID);
    v.kind = r.ModuleKind;
    v.parent = r.ParentID;
    v.temporary = temporary;
    return v;
}

std::vector<InstanceView> HostKernel::instances() const
{
    std::lock_guard lock(registryMutex_);
    std::vector<InstanceView> out;
    for (auto& [id, i] : instances_)
        if (i->ready && !i->gone) out.push_back(viewOf(i->record, i->module, i->temporary));
    return out;
}

std::optional<InstanceView> HostKernel::instance(uint16_t id) const
{
    std::lock_guard lock(registryMutex_);
    auto it = instances_.find(id);
    if (it == instances_.end() || !it->second->ready || it->second->gone) return std::nullopt;
    return viewOf(it->second->record, it->second->module, it->second->temporary);
}

std::vector<TZULModuleInstance*> HostKernel::recordsWhere(const std::function<bool(const Instance&)>& match) const
{
    std::lock_guard lock(registryMutex_);
    std::vector<TZULModuleInstance*> out;
    for (auto& [id, i] : instances_)
        if (i->ready && !i->gone && match(*i)) out.push_back(&i->record);
    return out;
}

// The array is the caller's (free()); an empty list is a null array and a count of 0.
ZULResult HostKernel::handOut(const std::vector<TZULModuleInstance*>& records, TZULModuleInstances* list,
                              int32_t* count)
{
    TZULModuleInstances array = nullptr;
    if (!records.empty()) {
        array = static_cast<TZULModuleInstances>(std::malloc(records.size() * sizeof(TZULModuleInstance*)));
        if (!array) return ZUL_E_FAIL;
        std::memcpy(array, records.data(), records.size() * sizeof(TZULModuleInstance*));
    }
    *list = array;
    *count = static_cast<int32_t>(records.size());
    return ZUL_OK;
}

// Routing -------------------------------------------------------------------------------------

ZULResult HostKernel::sendEntry(void* object, uint16_t sender, ZULTargets targets, int32_t message, int32_t data,
                                int32_t extra)
{
    try {
        return static_cast<HostKernel*>(object)->send(sender, targets, message, data, extra);
    } catch (...) {
        return ZUL_E_FAIL;
    }
}

ZULResult HostKernel::send(uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t extra)
{
    struct Delivery {
        std::shared_ptr<Instance> instance;
        ZULPtr<IZULModule> keepAlive;
        TZULMessageHandler handler;
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(registryMutex_);
        auto from = instances_.find(sender);
        if (from == instances_.end() || from->second->gone) return ZUL_E_FAIL;
        // The tree of the sender: up to its root, then everything below that root.
        uint16_t root = sender;
        std::set<uint16_t> seen{sender};
        for (;;) {
            uint16_t p = instances_.at(root)->record.ParentID;
            if (!p || !instances_.count(p) || !seen.insert(p).second) break;
            root = p;
        }
        std::multimap<uint16_t, uint16_t> children;
        for (auto& [id, i] : instances_)
            if (i->record.ParentID && i->record.ParentID != id) children.emplace(i->record.ParentID, id);
        std::vector<uint16_t> tree{root};
        std::set<uint16_t> inTree{root};
        for (size_t k = 0; k < tree.size(); ++k) {
            auto range = children.equal_range(tree[k]);
            for (auto c = range.first; c != range.second; ++c)
                if (inTree.insert(c->second).second) tree.push_back(c->second);
        }
        for (uint16_t id : tree) {
            if (id == sender) continue;
            auto& i = instances_.at(id);
            if (!i->ready || i->gone || !i->ref || !i->receive.Function) continue;
            if (!ZULTargetsContain(targets, i->record.ModuleKind)) continue;
            deliveries.push_back({i, ZULPtr<IZULModule>::share(i->ref.get()), i->receive});
        }
    }
    // No lock while a receiver runs: it may send, create or delete instances itself.
    for (auto& d : deliveries) {
        if (d.instance->gone) continue;
        try {
            d.handler.Function(d.handler.Object, sender, targets, message, data, extra);
        } catch (...) {
            log_.error(kKernel, "instance #" + std::to_string(d.instance->record.InstanceID) +
                                    " raised an exception receiving message " + std::to_string(message));
        }
    }
    return ZUL_OK;
}

// Variables -----------------------------------------------------------------------------------

static bool validIdentifier(const std::string& id, std::string* error)
{
    if (id.empty()) {
        if (error) *error = "a variable needs an identifier";
        return false;
    }
    if (id.size() > 255) {
        if (error) *error = "the identifier is longer than 255 bytes";
        return false;
    }
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7F) {
            if (error) *error = "the identifier contains a control character";
            return false;
        }
    if (id.front() == ' ' || id.back() == ' ') {
        if (error) *error = "the identifier starts or ends with a space";
        return false;
    }
    return true;
}

ZULResult HostKernel::createVariable(const std::string& identifier, uint8_t type, std::string* error)
{
    if (!validIdentifier(identifier, error)) return ZUL_E_FAIL;
    if (type > VAR_TYPE_DATETIME) {
        if (error) *error = "variable type " + std::to_string(type) + " is unknown";
        return ZUL_E_FAIL;
    }
    if (store_->variable(identifier)) {
        if (error) *error = "a variable \"" + identifier + "\" exists already";
        return ZUL_E_FAIL;
    }
    if (!store_->createVariable(identifier, type, nowDayCount())) {
        if (error) *error = "the variable could not be stored";
        return ZUL_E_FAIL;
    }
    log_.info(kVariables, "variable " + identifier + " (" + variableTypeName(type) + ") created");
    emit variablesChanged();
    return ZUL_OK;
}

ZULResult HostKernel::deleteVariable(const std::string& identifier)
{
    if (!store_->deleteVariable(identifier)) return ZUL_E_FAIL;
    log_.info(kVariables, "variable " + identifier + " deleted");
    emit variablesChanged();
    return ZUL_OK;
}

void HostKernel::reportVariableFailure(const std::string& identifier, const std::string& why)
{
    {
        std::lock_guard lock(reportedMutex_);
        if (!reportedVariables_.insert(QString::fromStdString(identifier).toLower().toStdString()).second) return;
    }
    log_.error(kVariables, why + " (further failures for this identifier are not logged)");
}

ZULResult HostKernel::setVariable(const char* identifier, uint8_t type, const VariableValue& value)
{
    if (!identifier) return ZUL_E_FAIL;
    const std::string id = identifier;
    if (!store_->setVariable(id, type, value, nowDayCount())) {
        auto existing = store_->variable(id);
        if (!existing)
            reportVariableFailure(id, "set of unknown variable \"" + id + "\"");
        else if (existing->type != type)
            reportVariableFailure(id, "variable \"" + id + "\" is of type " + variableTypeName(existing->type) +
                                          ", not " + variableTypeName(type) + "; the value was not set");
        return ZUL_E_FAIL;
    }
    if (config_.logVariableChanges) {
        StoredVariable v;
        v.identifier = id;
        v.type = type;
        v.value = value;
        log_.info(kVariables, id + " = " + v.valueText());
    }
    emit variableChanged(QString::fromStdString(id));
    return ZUL_OK;
}

} // namespace zulhost
