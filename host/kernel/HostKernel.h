// The host kernel: loads the plug-in libraries, keeps the instances, routes their messages and
// serves IZULKernel, IZULSettings, IZULInstanceControl and IZULVariableManager.
//
// Threads: the kernel lives on the Qt main thread, the user-interface thread. Every module
// entry, every instance operation and every change of the instance tree runs there. The send
// entry, logging, the settings and the variable services may be called from any thread.
//
// Ownership: the kernel holds one reference on every instance it created; the records handed
// out (TZULModuleInstance) are the kernel's and stay valid while their instance lives. A deleted
// instance is freed as soon as nothing holds it any more (a message being delivered to it).
//
// The parts: ModuleRegistry (the loader and the modules), InstanceTree (the one walk over the
// parent links), HostRules (names, identifiers, parents), the service adapters
// SettingsService, InstanceControlService, VariableService (over Variables, the variables' own
// service) and the variable selector PickList, LogRing (the recent log lines). The kernel keeps
// the instances, their life cycle and routing.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "History.h"
#include "HistoryWriter.h"
#include "HostLog.h"
#include "HostStore.h"
#include "InstanceTree.h"
#include "LogRing.h"
#include "ModuleLibrary.h"
#include "ModuleRegistry.h"
#include "SettingListeners.h"
#include "Variables.h"
#include "ZULPtr.h"
#include "ZULTypes.h"

namespace zulhost {

struct KernelConfig {
    std::string dataFolder;   // holds zulkernel.db and zulkernel.log
    std::string pluginFolder; // every *.so there is tried
    bool headless = false;    // no window: the variable selector cannot ask anybody
    bool logToStandardError = true;
    // false: no zulkernel.log, where standard error goes to a log of its own (the journal)
    bool logToFile = true;
    bool logVariableChanges = false; // one log line per value written
};

// What the window and the command line see of an instance.
struct InstanceView {
    uint16_t id = 0;
    std::string name;
    ZULGUID module{};
    std::string moduleName;
    uint8_t kind = 0;
    uint16_t parent = 0;
    bool temporary = false;
};

// How an instance is made: a temporary one is never stored and goes with the host (the variable
// selector's are always temporary); `settings` writes what the instance finds in the store when
// its module builds it, in the transaction that stores it.
struct NewInstance {
    bool temporary = false;
    std::function<bool(uint16_t id)> settings;
};

class HostKernel : public QObject, private IZULKernel {
    Q_OBJECT
public:
    static constexpr uint32_t kVersion = ZUL_MODULE_VERSION;

    // Opens the log file and the store of the data folder; throws StoreError when the database
    // cannot be used. Loads nothing yet.
    explicit HostKernel(KernelConfig config, QObject* parent = nullptr);
    ~HostKernel() override; // shuts down if that has not happened

    // Loads every plug-in of the plug-in folder, registers it and re-creates the stored
    // instances, parents before children. [UI thread]
    void start();
    // Releases every instance (HidePropertyPage first; devices before their parents), calls
    // Unregister on every module and unloads the libraries. [UI thread]
    void shutdown();

    IZULKernel* kernel() { return this; }
    HostLog& log() { return log_; }
    HostStore& store() { return *store_; }
    // The variables' history: reading and deleting (history()), recording (historyWriter(),
    // fed by a variable listener).
    HistoryStore& history() { return *history_; }
    HistoryWriter& historyWriter() { return *historyWriter_; }
    // The variables: made, deleted, written, and who is told of their values. [any thread]
    Variables& variables() { return *variables_; }
    // Told of every setting written or deleted through IZULSettings. [any thread]
    SettingListeners& settingListeners() { return settingListeners_; }
    const KernelConfig& config() const { return config_; }

    // Modules
    // A module of the host itself (the variable selector, which its application adds), before
    // start(). [UI thread]
    void addBuiltInModule(std::unique_ptr<ModuleLibrary> module);
    std::vector<const ModuleLibrary*> modules() const;
    const ModuleLibrary* findModule(const ZULGUID& guid) const;

    // Instances [UI thread]. Errors come back as a text the user can read.
    ZULResult createInstance(const ZULGUID& module, const std::string& name, uint16_t parent,
                             TZULModuleInstance** record = nullptr, std::string* error = nullptr,
                             const NewInstance& how = {});
    ZULResult deleteInstance(uint16_t id);
    ZULResult renameInstance(uint16_t id, const std::string& name);
    ZULResult connectInstance(uint16_t id, uint16_t parent, std::string* error = nullptr);
    ZULResult showPropertyPage(uint16_t id);
    ZULResult hidePropertyPage(uint16_t id);
    std::vector<InstanceView> instances() const; // live instances, by ID
    std::optional<InstanceView> instance(uint16_t id) const;
    // The parent links of the live instances.
    InstanceTree tree() const;
    // The records of the live instances that `match`, by ID; kernel-owned. [any thread]
    std::vector<TZULModuleInstance*> records(const std::function<bool(const TZULModuleInstance&)>& match) const;
    // The record of one instance, also while its module builds it (its debug window asks for its
    // own name then); Module is null until the module's entry has returned. [any thread]
    TZULModuleInstance* record(uint16_t id) const;
    // Whether `id` names an instance whose settings may be written now (live, or being built).
    bool settingsWritable(uint16_t id) const;

    // Routes a message from `sender` to every other instance of the sender's tree whose module
    // kind is in `targets`, synchronously on the calling thread. [any thread]
    ZULResult send(uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t extra);

    // The last lines of the log (at most kRecentLogLines) and the sequence number of the last one,
    // for a window that opens after the host has started. [any thread]
    static constexpr size_t kRecentLogLines = 2000;
    QStringList recentLog(qint64* lastSequence) const;


signals:
    void instancesChanged();
    void logLine(const QString& line, qint64 sequence); // emitted on the logging thread

private:
    struct Instance {
        TZULModuleInstance record{};
        const ModuleLibrary* module = nullptr;
        ZULPtr<IZULModule> ref; // the kernel's reference
        TZULMessageHandler receive{};
        std::atomic<bool> gone{false}; // deleted or released: receives nothing more
        bool ready = false;            // SetMessageHandlers done
        bool temporary = false;        // never stored (selector instances)
    };

    // IZULKernel
    ZULResult QueryInterface(const ZULGUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    ZULResult ReceiveMessage(int32_t argument) override;
    ZULResult GetVersion(uint32_t* version) override;
    ZULResult GetDataFolder(char** folder) override;
    ZULResult GetPluginFolder(char** folder) override;
    ZULResult LogMessage(int32_t kind, const char* sender, const char* message) override;
    ZULResult GetInstanceCount(int32_t* count) override;
    ZULResult GetModuleCount(int32_t* count) override;
    ZULResult Reserved10() override;
    ZULResult Reserved11() override;

    static ZULResult sendEntry(void* object, uint16_t sender, ZULTargets targets, int32_t message, int32_t data,
                               int32_t extra);

    bool onUiThread() const;
    void createStoredInstances();
    std::set<uint16_t> idsInUse() const;
    ZULResult instantiate(const ModuleLibrary& module, const StoredInstance& stored, bool temporary,
                          TZULModuleInstance** record);
    // Takes the kernel's reference away from `instance` and drops it, HidePropertyPage first.
    // Returns the references left on the instance after the release.
    uint32_t release(Instance& instance);
    InstanceTree treeLocked() const; // under registryMutex_

    KernelConfig config_;
    HostLog log_;
    std::unique_ptr<HostStore> store_;
    std::unique_ptr<HistoryStore> history_;
    SettingListeners settingListeners_;
    std::unique_ptr<HistoryWriter> historyWriter_; // stops (committing) before the store closes
    std::unique_ptr<Variables> variables_;
    ModuleRegistry modules_; // the built-in ones first, then load order
    ZULPtr<IZULSettings> settings_;
    ZULPtr<IZULInstanceControl> control_;
    ZULPtr<IZULVariableManager> variableService_;
    std::atomic<uint32_t> refs_{0};
    bool started_ = false;
    bool stopped_ = false;

    mutable std::mutex registryMutex_; // guards instances_, releasing_
    std::map<uint16_t, std::shared_ptr<Instance>> instances_;
    std::set<uint16_t> releasing_; // deleted, release still running: ID not free yet

    LogRing recentLog_{kRecentLogLines};
};

} // namespace zulhost
