#include "HostKernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QDateTime>
#include <QThread>

#include "HostRules.h"
#include "HostUtil.h"
#include "InstanceControlService.h"
#include "SettingsService.h"
#include "VariableService.h"
#include "ZULDateTime.h"
#include "ZULHeap.h"

namespace zulhost {

static const char* const kKernel = "Kernel";

// ---------------------------------------------------------------------------------------------
// The kernel

HostKernel::HostKernel(KernelConfig config, QObject* parent) : QObject(parent), config_(std::move(config))
{
    makeFolders(config_.dataFolder);
    log_.setStandardError(config_.logToStandardError);
    log_.addListener([this](const std::string& text) {
        const QString line = QString::fromStdString(text);
        emit logLine(line, recentLog_.add(line));
    });
    const std::string logFile = config_.dataFolder + "/zulkernel.log";
    const bool logOpen = !config_.logToFile || log_.openFile(logFile);
    store_ = HostStore::open(config_.dataFolder + "/zulkernel.db");
    store_->setErrorHandler([this](const std::string& text) { log_.error(kKernel, text); });
    if (!logOpen) log_.error(kKernel, "cannot write the log file " + logFile);
    for (auto warning : {readableByOthers(config_.dataFolder, "the data folder"),
                         readableByOthers(store_->file(), "the database")})
        if (warning) log_.warning(kKernel, *warning);
    history_ = HistoryStore::open(store_->file());
    history_->setErrorHandler([this](const std::string& text) { log_.error(kKernel, text); });
    historyWriter_ = std::make_unique<HistoryWriter>(store_->file(),
                                                     [this](const std::string& text) { log_.error(kKernel, text); });
    variables_ = std::make_unique<Variables>(*store_, *history_, *historyWriter_, log_, config_.logVariableChanges);
    variables_->listeners().add([this](const VariableChange& c) {
        historyWriter_->record({c.identifier, c.type, c.value, c.time});
    });
    settings_ = createSettingsService(*this);
    control_ = createInstanceControlService(*this);
    variableService_ = createVariableService(*this);
}

void HostKernel::addBuiltInModule(std::unique_ptr<ModuleLibrary> module) { modules_.addBuiltIn(std::move(module)); }

HostKernel::~HostKernel() { shutdown(); }

QStringList HostKernel::recentLog(qint64* lastSequence) const { return recentLog_.lines(lastSequence); }

bool HostKernel::onUiThread() const { return QThread::currentThread() == thread(); }

void HostKernel::start()
{
    if (started_) return;
    started_ = true;
    log_.info(kKernel, "zulkernel starting; data folder " + config_.dataFolder + ", plug-ins from " +
                           config_.pluginFolder);
    modules_.loadFolder(config_.pluginFolder, log_, ModuleRegistry::Mode::Register, kernel());
    createStoredInstances();
    emit instancesChanged();
    emit variables_->listChanged();
}

void HostKernel::createStoredInstances()
{
    std::vector<StoredInstance> stored = store_->instances();
    std::map<uint16_t, const StoredInstance*> byId;
    for (auto& s : stored) byId[s.id] = &s;
    // Parents before children.
    const auto tree = InstanceTree::of(stored, [](auto& s) { return s.id; }, [](auto& s) { return s.parent; });
    for (uint16_t id : tree.parentsFirst()) {
        const StoredInstance* s = byId.at(id);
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
    // The instances save their settings next: into WAL space already on the disk, so that a disk
    // with no room left but the store's own still takes them.
    store_->checkpoint();
    if (!store_->saveUnsaved())
        log_.error(kKernel, "the values kept in memory while the store could not be written are lost: it still "
                            "cannot be written");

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
    const InstanceTree tree = [&] {
        std::lock_guard lock(registryMutex_);
        return treeLocked();
    }();
    std::vector<std::pair<int, std::shared_ptr<Instance>>> order;
    for (auto& i : all) order.emplace_back(tree.depth(i->record.InstanceID), i);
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
        for (auto& [id, i] : instances_) i->record.Module = nullptr;
        instances_.clear();
    }
    all.clear();
    order.clear();
    modules_.unloadAll();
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
        found = variableService_.get();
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
    char* text = ZULHeapText(config_.dataFolder);
    if (!text) return ZUL_E_FAIL;
    *folder = text;
    return ZUL_OK;
}

ZULResult HostKernel::GetPluginFolder(char** folder)
{
    if (!folder) return ZUL_E_FAIL;
    char* text = ZULHeapText(config_.pluginFolder);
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
    *count = static_cast<int32_t>(records([](const TZULModuleInstance&) { return true; }).size());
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

std::vector<const ModuleLibrary*> HostKernel::modules() const { return modules_.all(); }

const ModuleLibrary* HostKernel::findModule(const ZULGUID& guid) const { return modules_.find(guid); }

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
                                     TZULModuleInstance** record, std::string* error, const NewInstance& how)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return ZUL_E_FAIL;
    };
    if (!onUiThread()) return fail("instances are created on the user-interface thread only");
    if (stopped_) return fail("the kernel is shutting down");
    const ModuleLibrary* module = findModule(moduleGuid);
    if (!module) return fail("no module " + guidToString(moduleGuid) + " is loaded");
    const bool temporary = how.temporary || module->isBuiltIn();
    if (parent) {
        auto p = instance(parent);
        if (!p) return fail("there is no instance #" + std::to_string(parent));
        if (auto why = parentRefusal(*module, p->module, p->moduleName)) return fail(*why);
    }
    const uint16_t id = store_->allocateId(idsInUse());
    if (id == 0) return fail("no instance ID is free");
    StoredInstance stored;
    stored.id = id;
    stored.module = moduleGuid;
    stored.name = requestedName.empty() ? module->name() + " #" + std::to_string(id) : requestedName;
    stored.parent = parent;
    if (!validInstanceName(stored.name))
        return fail(instanceNameRuleText());
    // Stored first, so that a crash right after creation still finds the instance next time.
    if (!temporary && !store_->transaction([&] { return store_->insertInstance(stored) && (!how.settings || how.settings(id)); }))
        return fail("the instance could not be stored");
    if (temporary && how.settings && !how.settings(id)) {
        store_->deleteInstanceSettings(id);
        return fail("the instance's settings could not be stored");
    }
    if (ZULFailed(instantiate(*module, stored, temporary, record))) {
        if (!temporary) store_->deleteInstance(id);
        else store_->deleteInstanceSettings(id);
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
    settingListeners_.notify({id, {}, {}, nullptr}); // its settings, its declaration among them, are gone
    {
        std::lock_guard lock(registryMutex_);
        releasing_.erase(id);
    }
    // The instance is freed here, or by the last delivery still holding it.
    inst->record.Module = nullptr;
    const bool temporary = inst->temporary;
    inst.reset();
    if (!temporary) {
        log_.info(kKernel, "instance #" + std::to_string(id) + " \"" + name + "\" deleted");
        emit instancesChanged();
    }
    return ZUL_OK;
}

ZULResult HostKernel::renameInstance(uint16_t id, const std::string& name)
{
    if (!validInstanceName(name)) return ZUL_E_FAIL;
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
        if (auto why = parentRefusal(*findModule(child->module), p->module, p->moduleName)) return fail(*why);
        // No loops: the new parent must not hang below the child.
        if (tree().hangsBelow(parent, id))
            return fail("instance #" + std::to_string(parent) + " hangs below #" + std::to_string(id));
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

std::vector<TZULModuleInstance*> HostKernel::records(const std::function<bool(const TZULModuleInstance&)>& match) const
{
    std::lock_guard lock(registryMutex_);
    std::vector<TZULModuleInstance*> out;
    for (auto& [id, i] : instances_)
        if (i->ready && !i->gone && match(i->record)) out.push_back(&i->record);
    return out;
}

TZULModuleInstance* HostKernel::record(uint16_t id) const
{
    std::lock_guard lock(registryMutex_);
    auto it = instances_.find(id);
    return it == instances_.end() || it->second->gone ? nullptr : &it->second->record;
}

InstanceTree HostKernel::treeLocked() const
{
    std::vector<InstanceTree::Link> links;
    for (auto& [id, i] : instances_) links.push_back({id, i->record.ParentID});
    return InstanceTree(links);
}

InstanceTree HostKernel::tree() const
{
    std::lock_guard lock(registryMutex_);
    return treeLocked();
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
        const InstanceTree all = treeLocked();
        for (uint16_t id : all.below(all.root(sender))) {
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

} // namespace zulhost
