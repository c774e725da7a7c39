// The host kernel: loads the plug-in libraries, keeps the instances, routes their messages and
// serves IZULKernel, IZULSettings, IZULInstanceControl and IZULVariableManager.
//
// Threads: the kernel lives on the Qt main thread, the user-interface thread. Every module
// entry, every instance operation and every change of the instance tree runs there. The send
// entry, logging, the settings and the variable services may be called from any thread.
//
// Ownership: the kernel holds one reference on every instance it created; the records handed
// out (TZULModuleInstance) are the kernel's and keep their address until the kernel goes away,
// their Module pointer is cleared when the instance is deleted.
#pragma once

#include <atomic>
#include <deque>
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

#include "HostLog.h"
#include "HostStore.h"
#include "ModuleLibrary.h"
#include "ZULPtr.h"
#include "ZULTypes.h"

namespace zulhost {

struct KernelConfig {
    std::string dataFolder;   // holds zulkernel.db and zulkernel.log
    std::string pluginFolder; // every *.so there is tried
    bool headless = false;    // no window: the variable selector cannot ask anybody
    bool logToStandardError = true;
    bool logVariableChanges = false; // one log line per value written (headless)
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
    const KernelConfig& config() const { return config_; }

    // Modules
    std::vector<const ModuleLibrary*> modules() const;
    const ModuleLibrary* findModule(const ZULGUID& guid) const;
    const ModuleLibrary* findModuleByName(const std::string& name) const; // a name or a GUID text

    // Instances [UI thread]. Errors come back as a text the user can read.
    ZULResult createInstance(const ZULGUID& module, const std::string& name, uint16_t parent,
                             TZULModuleInstance** record = nullptr, std::string* error = nullptr);
    ZULResult deleteInstance(uint16_t id);
    ZULResult renameInstance(uint16_t id, const std::string& name);
    ZULResult connectInstance(uint16_t id, uint16_t parent, std::string* error = nullptr);
    ZULResult showPropertyPage(uint16_t id);
    ZULResult hidePropertyPage(uint16_t id);
    std::vector<InstanceView> instances() const; // live instances, by ID
    std::optional<InstanceView> instance(uint16_t id) const;

    // Routes a message from `sender` to every other instance of the sender's tree whose module
    // kind is in `targets`, synchronously on the calling thread. [any thread]
    ZULResult send(uint16_t sender, ZULTargets targets, int32_t message, int32_t data, int32_t extra);

    // Variables, as the window and the selector use them. [any thread]
    ZULResult createVariable(const std::string& identifier, uint8_t type, std::string* error = nullptr);
    ZULResult deleteVariable(const std::string& identifier);

    // The last lines of the log (at most kRecentLogLines) and the sequence number of the last one,
    // for a window that opens after the host has started. [any thread]
    static constexpr size_t kRecentLogLines = 2000;
    QStringList recentLog(qint64* lastSequence) const;

    // Checks that `parent` may parent an instance of `child` (the child module names the parent's
    // module among its ParentModules). Shared by the window, the command line and ConnectInstance.
    static bool parentAllowed(const ModuleLibrary& child, const ModuleLibrary& parent, std::string* error);

signals:
    void instancesChanged();
    void variablesChanged();                      // created or deleted
    void variableChanged(const QString& identifier); // a value was written; emitted on the writer's thread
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
    class SettingsService;
    class InstanceControlService;
    class VariableService;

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
    void loadModules();
    void createStoredInstances();
    ModuleLibrary* moduleFor(const ZULGUID& guid) const;
    std::set<uint16_t> idsInUse() const;
    ZULResult instantiate(const ModuleLibrary& module, const StoredInstance& stored, bool temporary,
                          TZULModuleInstance** record);
    // Takes the kernel's reference away from `instance` and drops it, HidePropertyPage first.
    // Returns the references left on the instance after the release.
    uint32_t release(Instance& instance);
    void retire(std::shared_ptr<Instance> instance);
    bool settingsWritable(uint16_t id) const;
    std::vector<TZULModuleInstance*> recordsWhere(const std::function<bool(const Instance&)>& match) const;
    static ZULResult handOut(const std::vector<TZULModuleInstance*>& records, TZULModuleInstances* list, int32_t* count);
    void reportVariableFailure(const std::string& identifier, const std::string& why);
    ZULResult setVariable(const char* identifier, uint8_t type, const VariableValue& value);

    KernelConfig config_;
    HostLog log_;
    std::unique_ptr<HostStore> store_;
    std::vector<std::unique_ptr<ModuleLibrary>> modules_; // load order; the built-in ones first
    std::unique_ptr<SettingsService> settings_;
    std::unique_ptr<InstanceControlService> control_;
    std::unique_ptr<VariableService> variables_;
    std::atomic<uint32_t> refs_{0};
    bool started_ = false;
    bool stopped_ = false;

    mutable std::mutex registryMutex_; // guards instances_, retired_, releasing_
    std::map<uint16_t, std::shared_ptr<Instance>> instances_;
    std::vector<std::shared_ptr<Instance>> retired_; // deleted: records stay addressable
    std::set<uint16_t> releasing_;                   // deleted, release still running: ID not free yet

    mutable std::mutex recentMutex_;
    std::deque<QString> recentLog_;
    qint64 logSequence_ = 0;

    std::mutex reportedMutex_;
    std::set<std::string> reportedVariables_; // one log line per identifier and run
};

} // namespace zulhost
