#include "HostCli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include <QDateTime>

#include "BusAccess.h"
#include "BusGate_Types.h"
#include "BusNames.h"
#include "CommandWords.h"
#include "Declarations.h"
#include "OneWireRomId.h"
#include "HealthStatus.h"
#include "History.h"
#include "HistoryTime.h"
#include "HistoryWriter.h"
#include "HostLog.h"
#include "HostStore.h"
#include "HostUtil.h"
#include "ZULDateTime.h"
#include "HostRules.h"
#include "InstanceTree.h"
#include "ModuleKeys.h"
#include "ModuleRegistry.h"
#include "MqttCommand.h"
#include "NewSensor.h"
#include "PickList.h"
#include "SensorNode_Types.h"
#include "VariableDisplay.h"
#include "WebCommand.h"

namespace zulhost {

namespace {

using Usage = CommandUsage;
using Failure = CommandFailure;

// The plug-in descriptions, read without registering anything; the loader's errors are kept
// as warnings for the user.
class ModuleCatalogue {
public:
    explicit ModuleCatalogue(const std::string& folder)
    {
        log_.setStandardError(false);
        log_.addListener([this](const std::string& line) {
            auto bracket = line.find("] ");
            if (line.find(" ERROR ") != std::string::npos && bracket != std::string::npos)
                problems_.push_back(line.substr(bracket + 2));
        });
        registry_.addBuiltIn(ModuleLibrary::builtIn(pickListModuleInfo()));
        registry_.loadFolder(folder, log_, ModuleRegistry::Mode::Catalogue);
    }
    const ModuleRegistry& registry() const { return registry_; }
    const std::vector<std::string>& problems() const { return problems_; }

private:
    HostLog log_;
    ModuleRegistry registry_;
    std::vector<std::string> problems_;
};

class Command {
public:
    Command(const HostOptions& o, std::ostream& out, std::ostream& err)
        : o_(o), out_(out), err_(err), args_(o.arguments)
    {
    }

    int run()
    {
        const std::string& c = o_.command;
        static const std::map<std::string, std::pair<void (Command::*)(), bool>> commands = {
            {"modules", {&Command::modules, false}},
            {"instances", {&Command::instances, false}},
            {"add", {&Command::add, true}},
            {"delete", {&Command::remove, true}},
            {"rename", {&Command::rename, true}},
            {"connect", {&Command::connect, true}},
            {"settings", {&Command::settings, false}},
            {"get", {&Command::get, false}},
            {"set", {&Command::set, true}},
            {"unset", {&Command::unset, true}},
            {"variables", {&Command::variables, false}},
            {"status", {&Command::status, false}},
            {"add-variable", {&Command::addVariable, true}},
            {"delete-variable", {&Command::deleteVariable, true}},
            {"history", {&Command::listHistory, false}},
            {"delete-history", {&Command::deleteHistory, true}},
            {"store", {&Command::storeInfo, false}},
            {"set-retention", {&Command::setRetention, true}},
            {"mqtt", {&Command::mqtt, false}}, // holds the folder only for a change
            {"web", {&Command::web, false}},
            {"web-user", {&Command::webUser, false}},
            {"adopt", {&Command::adopt, false}}, // holds the folder unless it only shows
        };
        auto it = commands.find(c);
        if (it == commands.end()) {
            err_ << "zulkernel: unknown command \"" << c << "\"; \"zulkernel help\" lists the commands\n";
            return 2;
        }
        try {
            // A listing command only reads: a mistyped --data must not leave a folder and an
            // empty store behind.
            if (it->second.second) holdDataFolder();
            (this->*(it->second.first))();
            return 0;
        } catch (const Usage& u) {
            err_ << "zulkernel " << c << ": " << u.what() << "\n" << "see \"zulkernel help\"\n";
            return 2;
        } catch (const Failure& f) {
            err_ << "zulkernel " << c << ": " << f.what() << "\n";
            return 1;
        } catch (const StoreError& e) {
            err_ << "zulkernel: " << e.what() << "\n";
            return 1;
        }
    }

private:
    // For a change: the data folder made if need be, and held against a running host.
    void holdDataFolder()
    {
        if (auto problem = makeDataFolder(o_.dataFolder)) throw Failure{*problem};
        lockDataFolder();
    }
    // Holds the data folder that is there against a running host.
    void lockDataFolder()
    {
        lock_ = std::make_unique<DataFolderLock>(o_.dataFolder);
        if (lock_->heldByAnother())
            throw Failure{"a zulkernel host is running on the data folder " + o_.dataFolder +
                          (lock_->holder() ? " (process " + std::to_string(lock_->holder()) + ")" : "") +
                          "; stop it first, or make the change in its window"};
        if (!lock_->held()) throw Failure{lock_->problem()};
    }

    // Options of the command ---------------------------------------------------------------
    std::optional<std::string> option(const std::string& name) { return args_.option(name); }
    bool flag(const std::string& name) { return args_.flag(name); }
    // The remaining words, exactly `count` of them.
    std::vector<std::string> words(size_t count, const std::string& synopsis)
    {
        return args_.rest(count, count, synopsis);
    }
    static uint16_t parseId(const std::string& text)
    {
        return static_cast<uint16_t>(commandNumber(text, 1, 65535, "instance ID (1 to 65535)"));
    }

    HostStore& store()
    {
        // A listing command makes nothing: a folder that is not there is a mistyped --data.
        if (!store_ && !lock_) requireDataFolder();
        // The whole file is checked at the host's start and by `store --check`, not per command.
        if (!store_) store_ = HostStore::open(o_.dataFolder + "/zulkernel.db", HostStore::Check::Skip);
        return *store_;
    }
    void requireDataFolder()
    {
        if (!std::filesystem::is_directory(o_.dataFolder))
            throw Failure{"there is no data folder " + o_.dataFolder + "; check --data"};
    }
    ModuleCatalogue& catalogue()
    {
        if (!catalogue_) catalogue_ = std::make_unique<ModuleCatalogue>(o_.pluginFolder);
        return *catalogue_;
    }
    // A listing command on a data folder without a store: nothing is stored yet, and nothing is
    // made. A folder that is not there at all is a mistyped --data.
    bool nothingStored()
    {
        if (lock_ || store_) return false;
        requireDataFolder();
        return !std::filesystem::exists(o_.dataFolder + "/zulkernel.db");
    }
    StoredInstance existing(uint16_t id)
    {
        if (nothingStored()) throw Failure{"there is no instance " + std::to_string(id)};
        auto i = store().instance(id);
        if (!i) throw Failure{"there is no instance " + std::to_string(id)};
        return *i;
    }

    // Commands -----------------------------------------------------------------------------
    void modules()
    {
        words(0, "modules");
        auto& c = catalogue();
        const auto plugins = c.registry().plugins();
        int width = 10;
        for (auto* m : plugins) width = std::max(width, int(m->name().size()) + 2);
        out_ << std::left << std::setw(width) << "NAME" << std::setw(10) << "KIND" << std::setw(40) << "GUID"
             << "LIBRARY\n";
        for (auto* m : plugins) {
            out_ << std::setw(width) << m->name() << std::setw(10) << moduleKindName(m->kind()) << std::setw(40)
                 << guidToString(m->guid()) << m->path() << "\n";
            for (auto& p : m->parentModules()) out_ << "    connects to " << c.registry().nameOf(p) << "\n";
            if (m->info().Description && *m->info().Description)
                out_ << "    " << m->info().Description << "\n";
        }
        out_ << std::setw(width) << "PickList" << std::setw(10) << "host" << std::setw(40)
             << guidToString(MODULE_GUID_PICKLIST) << "(built in: the variable selector)\n";
        if (plugins.empty()) out_ << "no plug-in in " << o_.pluginFolder << "\n";
        for (auto& p : c.problems()) err_ << "warning: " << p << "\n";
    }

    void instances()
    {
        words(0, "instances");
        auto all = nothingStored() ? std::vector<StoredInstance>{} : store().instances();
        std::map<uint16_t, const StoredInstance*> byId;
        for (auto& i : all) byId[i.id] = &i;
        if (all.empty()) {
            out_ << "no instances yet; add one with \"zulkernel add MODULE NAME\"\n";
            return;
        }
        int width = 8;
        for (auto& i : all) width = std::max(width, int(catalogue().registry().nameOf(i.module).size()) + 2);
        // In tree order: each port, then what is connected to it.
        out_ << std::left << std::setw(7) << "ID" << std::setw(8) << "PARENT" << std::setw(width) << "MODULE"
             << "NAME\n";
        const auto tree = InstanceTree::of(all, [](auto& i) { return i.id; }, [](auto& i) { return i.parent; });
        for (uint16_t id : tree.displayOrder()) {
            const StoredInstance* i = byId.at(id);
            out_ << std::setw(7) << i->id << std::setw(8) << (i->parent ? std::to_string(i->parent) : "-")
                 << std::setw(width) << catalogue().registry().nameOf(i->module) << i->name << "\n";
        }
    }

    void checkParent(const ZULGUID& childModule, uint16_t childId, uint16_t parent)
    {
        auto p = existing(parent);
        const ModuleLibrary* m = catalogue().registry().find(childModule);
        if (!m || m->isBuiltIn()) throw Failure{"the module " + guidToString(childModule) + " is not in " + o_.pluginFolder};
        if (auto why = parentRefusal(*m, p.module, catalogue().registry().nameOf(p.module))) throw Failure{*why};
        const auto all = store().instances();
        const auto tree = InstanceTree::of(all, [](auto& i) { return i.id; }, [](auto& i) { return i.parent; });
        if (tree.hangsBelow(parent, childId))
            throw Failure{"instance " + std::to_string(parent) + " hangs below " + std::to_string(childId)};
    }

    void add()
    {
        auto parentText = option("--parent");
        auto w = words(2, "add MODULE NAME [--parent ID]");
        const ModuleLibrary* m = catalogue().registry().byName(w[0]);
        if (m && m->isBuiltIn())
            throw Failure{"PickList instances are made by the plug-ins for a moment only; they are never stored"};
        if (!m) throw Failure{"no module \"" + w[0] + "\" in " + o_.pluginFolder + "; \"zulkernel modules\" lists them"};
        if (!validInstanceName(w[1])) throw Usage{instanceNameRuleText()};
        uint16_t parent = parentText ? parseId(*parentText) : 0;
        if (parent) checkParent(m->guid(), 0, parent);
        else if (!m->parentModules().empty()) throw Failure{"a " + m->name() + " instance works only below a parent; " + parentChoices(*m)};
        const uint16_t id = store().allocateId({});
        if (!id) throw Failure{"no instance ID is free"};
        if (!store().insertInstance({id, m->guid(), w[1], parent})) throw Failure{"the instance could not be stored"};
        out_ << id << "\n";
    }

    // The instances a module may hang below, for a message: "give --parent 1 (Demo bus) or ...".
    std::string parentChoices(const ModuleLibrary& m)
    {
        std::string choices;
        if (!nothingStored())
            for (const StoredInstance& i : store().instances())
                for (const ZULGUID& p : m.parentModules())
                    if (i.module == p) choices += (choices.empty() ? "" : ", ") + std::to_string(i.id) + " (" + i.name + ")";
        std::string kinds;
        for (const ZULGUID& p : m.parentModules()) kinds += (kinds.empty() ? "" : " or ") + catalogue().registry().nameOf(p);
        if (choices.empty()) return "there is no " + kinds + " instance yet: add one first, then give --parent ID";
        return "give --parent with one of the " + kinds + " instances " + choices;
    }

    void remove()
    {
        auto w = words(1, "delete ID");
        auto i = existing(parseId(w[0]));
        if (!store().deleteInstance(i.id)) throw Failure{"the instance could not be deleted"};
        out_ << "deleted instance " << i.id << " \"" << i.name << "\"\n";
    }

    void rename()
    {
        auto w = words(2, "rename ID NAME");
        auto i = existing(parseId(w[0]));
        if (!validInstanceName(w[1])) throw Usage{instanceNameRuleText()};
        if (!store().renameInstance(i.id, w[1])) throw Failure{"the instance could not be renamed"};
    }

    void connect()
    {
        auto w = words(2, "connect ID PARENT|none");
        auto i = existing(parseId(w[0]));
        uint16_t parent = 0;
        if (w[1] != "none") {
            parent = parseId(w[1]);
            checkParent(i.module, i.id, parent);
        }
        if (!store().setParent(i.id, parent)) throw Failure{"the connection could not be stored"};
    }

    void settings()
    {
        auto w = words(1, "settings ID");
        auto i = existing(parseId(w[0]));
        auto all = store().settings(i.id);
        if (all.empty()) {
            out_ << "instance " << i.id << " has no settings yet\n";
            return;
        }
        out_ << std::left << std::setw(12) << "PATH" << std::setw(16) << "KEY" << std::setw(10) << "KIND" << "VALUE\n";
        for (auto& s : all)
            out_ << std::setw(12) << s.path << std::setw(16) << s.key << std::setw(10) << settingKindName(s.value.kind)
                 << s.value.toText() << "\n";
    }

    void get()
    {
        std::string path = option("--path").value_or("Settings");
        auto w = words(2, "get ID KEY [--path PATH]");
        auto i = existing(parseId(w[0]));
        auto v = store().readSetting(i.id, path, w[1]);
        if (!v) throw Failure{"instance " + std::to_string(i.id) + " has no key " + path + "/" + w[1]};
        out_ << v->toText() << "\n";
    }

    static SettingValue parseValue(SettingKind kind, const std::string& text)
    {
        std::string error;
        auto value = parseSettingText(kind, text, error);
        if (!value) throw Usage{error};
        return *value;
    }

    void set()
    {
        std::string path = option("--path").value_or("Settings");
        std::optional<SettingKind> kind;
        for (const char* k : {"integer", "int", "string", "boolean", "bool", "float", "int64", "datetime"})
            if (flag(std::string("--") + k)) {
                if (kind) throw Usage{"give one kind only"};
                kind = settingKindFromName(k);
            }
        auto w = words(3, "set ID KEY VALUE [--path PATH] [--integer|--string|--boolean|--float|--int64|--datetime]");
        auto i = existing(parseId(w[0]));
        if (w[1].empty()) throw Usage{"a key needs a name"};
        if (auto why = settingRefusal(path, w[1], w[2].size())) throw Usage{*why};
        const std::string moduleName = catalogue().registry().nameOf(i.module);
        const ModuleKeys* keys = declaredKeys(i.module);
        const ModuleKey* declared = keys ? keys->find(path, w[1]) : nullptr;
        if (keys && !declared) throw Failure{moduleName + " reads no key " + path + "/" + w[1] + "; " + keyList(*keys, path)};
        if (!kind) {
            auto present = store().readSetting(i.id, path, w[1]);
            kind = declared ? declared->kind : present ? present->kind : SettingKind::String;
        }
        // A value in another form the module takes (a ROM id in a peer's form) is stored as the
        // module stores it.
        const SettingValue value = declared ? normalizedValue(*declared, parseValue(*kind, w[2])) : parseValue(*kind, w[2]);
        if (declared)
            if (auto problem = valueProblem(*declared, value, keyChecks()))
                throw Failure{moduleName + " cannot use " + declared->key + " " + w[2] + ": " + *problem +
                              "; nothing is stored"};
        if (!store().writeSetting(i.id, path, w[1], value)) throw Failure{"the value could not be stored"};
    }

    // What a declared key's rule asks of the system: the store's variables, the driver's ports.
    KeyChecks keyChecks()
    {
        return {[this](const std::string& identifier) { return store().variable(identifier).has_value(); },
                [this](const std::string& port) { return bus().portProblem(port); }};
    }
    BusAccess& bus()
    {
        if (!bus_) bus_ = std::make_unique<BusAccess>(o_.pluginFolder);
        return *bus_;
    }

    // The keys a module's plug-in declares beside its library; null when it declares none.
    const ModuleKeys* declaredKeys(const ZULGUID& module)
    {
        const ModuleLibrary* m = catalogue().registry().find(module);
        if (!m || m->isBuiltIn()) return nullptr;
        std::string error;
        keys_ = ModuleKeys::forLibrary(m->path(), error);
        if (!error.empty()) err_ << "warning: " << error << "; the keys are not checked\n";
        return keys_ ? &*keys_ : nullptr;
    }
    static std::string keyList(const ModuleKeys& keys, const std::string& path)
    {
        std::string under, all;
        for (auto& k : keys.keys()) {
            if (QString::fromStdString(k.path).compare(QString::fromStdString(path), Qt::CaseInsensitive) == 0)
                under += (under.empty() ? "" : ", ") + k.key;
            all += (all.empty() ? "" : ", ") + k.path + "/" + k.key;
        }
        if (!under.empty()) return "its keys under " + path + " are " + under;
        return all.empty() ? "it reads no keys" : "its keys are " + all;
    }

    void unset()
    {
        std::string path = option("--path").value_or("Settings");
        auto w = words(2, "unset ID KEY [--path PATH]");
        auto i = existing(parseId(w[0]));
        if (!store().deleteSetting(i.id, path, w[1]))
            throw Failure{"instance " + std::to_string(i.id) + " has no key " + path + "/" + w[1]};
    }

    void variables()
    {
        words(0, "variables");
        auto all = nothingStored() ? decltype(store().variables()){} : store().variables();
        if (all.empty()) {
            out_ << "no variables yet; add one with \"zulkernel add-variable IDENT TYPE\"\n";
            return;
        }
        const VariableUnits units = VariableUnits::of(store());
        const double now = ZULNow();
        size_t width = 10, valueWidth = 7;
        for (auto& v : all) {
            width = std::max(width, textWidth(v.identifier) + 2);
            valueWidth = std::max(valueWidth, textWidth(variableDisplayText(v, units.unitOf(v.identifier))) + 2);
        }
        out_ << padded("IDENTIFIER", width) << padded("TYPE", 10) << padded("VALUE", valueWidth)
             << padded("CHANGED", 31) << "AGE\n";
        for (auto& v : all)
            out_ << padded(v.identifier, width) << padded(variableTypeName(v.type), 10)
                 << padded(variableDisplayText(v, units.unitOf(v.identifier)), valueWidth)
                 << padded(v.isSet ? ZULTimeStampText(v.changed).toStdString() : std::string("-"), 31)
                 << variableAgeText(v, now) << (units.stale(v, now) ? " (stale)" : "") << "\n";
    }

    void status()
    {
        words(0, "status");
        requireDataFolder();
        // Seen from here, as the running host sees it when it writes.
        if (auto problem = HostStore::folderWriteProblem(o_.dataFolder))
            out_ << "the store cannot be written: " << *problem
                 << "; a running host keeps its readings in memory until it can\n";
        printHealth(instanceHealth(store()), [&](const ZULGUID& m) { return catalogue().registry().nameOf(m); },
                    ZULNow(), out_);
    }

    void addVariable()
    {
        auto w = words(2, "add-variable IDENT TYPE");
        auto type = variableTypeFromName(w[1]);
        if (!type) throw Usage{"\"" + w[1] + "\" is no variable type (boolean, integer, float, string, datetime)"};
        const std::string& id = w[0];
        if (auto problem = identifierProblem(id); problem != IdentifierProblem::None)
            throw Usage{identifierProblemText(problem)};
        if (store().variable(id)) throw Failure{"a variable \"" + id + "\" exists already"};
        if (!store().createVariable(id, *type, ZULNow())) throw Failure{"the variable could not be stored"};
    }

    HistoryStore& history()
    {
        if (!history_) history_ = HistoryStore::open(store().file());
        return *history_;
    }

    void deleteVariable()
    {
        const bool dropHistory = flag("--delete-history");
        auto w = words(1, "delete-variable IDENT [--delete-history]");
        if (!store().deleteVariable(w[0])) throw Failure{"there is no variable \"" + w[0] + "\""};
        if (dropHistory) history().remove(w[0]);
    }

    int64_t timeOption(const char* name, int64_t now, int64_t fallback)
    {
        auto text = option(name);
        if (!text) return fallback;
        auto t = parseHistoryTime(*text, now);
        if (!t) throw Usage{"\"" + *text + "\" is no time (2026-05-01, 2026-05-01T10:15:00+02:00, now, 6h, 7d)"};
        return *t;
    }

    static std::string number(double v) { return std::isnan(v) ? std::string() : formatDouble(v); }

    void listHistory()
    {
        const int64_t now = HistoryWriter::now();
        const int64_t since = timeOption("--since", now, 0);
        const int64_t until = timeOption("--until", now, INT64_MAX);
        const bool csv = flag("--csv");
        const bool summaries = flag("--summaries");
        auto w = words(1, "history IDENT [--since TIME] [--until TIME] [--summaries] [--csv]");
        auto series = history().series(w[0]);
        if (!series) throw Failure{"there is no history of \"" + w[0] + "\""};
        const char sep = csv ? ',' : ' ';
        auto cell = [&](std::string text, int width) {
            if (csv) return text;
            text.resize(std::max<size_t>(size_t(width), text.size()), ' ');
            return text;
        };
        if (summaries) {
            out_ << (csv ? "time,min,mean,max,count\n" : "HOUR                           MIN          MEAN         MAX          COUNT\n");
            for (const HistoryHour& h : history().hours(w[0], since, until))
                out_ << cell(historyTimeText(h.time), 30) << sep << cell(number(h.min), 12) << sep
                     << cell(number(h.mean), 12) << sep << cell(number(h.max), 12) << sep << h.count << "\n";
            return;
        }
        out_ << (csv ? "time,value\n" : "TIME                           VALUE\n");
        for (const HistoryRow& r : history().values(w[0], since, until)) {
            StoredVariable v;
            v.type = series->type;
            v.value = r.value;
            std::string text = v.valueText();
            if (csv && text.find_first_of(",\"\n") != std::string::npos) {
                std::string quotedText = "\"";
                for (char ch : text) quotedText += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                text = quotedText + "\"";
            }
            out_ << cell(historyTimeText(r.time), 30) << sep << text << "\n";
        }
        auto oldest = history().oldestValue(w[0]);
        if (series->hours > 0 && (!oldest || since < *oldest))
            err_ << "note: values before " << (oldest ? historyTimeText(*oldest) : std::string("now"))
                 << " are kept as hourly summaries only; see --summaries\n";
    }

    void deleteHistory()
    {
        auto w = words(1, "delete-history IDENT");
        if (!history().remove(w[0])) throw Failure{"there is no history of \"" + w[0] + "\""};
    }

    static std::string size(int64_t bytes)
    {
        char text[32];
        if (bytes >= 10 * 1024 * 1024) std::snprintf(text, sizeof text, "%.0f MiB", double(bytes) / 1048576.0);
        else if (bytes >= 1024 * 1024) std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / 1048576.0);
        else std::snprintf(text, sizeof text, "%lld KiB", static_cast<long long>((bytes + 1023) / 1024));
        return text;
    }

    void storeInfo()
    {
        const bool check = flag("--check");
        words(0, "store [--check]");
        if (check) {
            store().check();
            out_ << "the database " << store().file() << " is sound (SQLite's quick_check: ok)\n";
            return;
        }
        const HistoryStats st = history().stats();
        const HistoryRetention r = history().retention();
        out_ << "database     " << store().file() << "\n"
             << "size         " << size(st.fileBytes) << " (" << size(st.usedBytes) << " in use)\n"
             << "variables    " << store().variableCount() << "\n"
             << "history      " << st.values << " values, " << st.hours << " hourly summaries, of " << st.series
             << " variables\n"
             << "retention    every value for " << r.rawDays << " days, hourly summaries for " << r.summaryDays
             << " days\n";
    }

    void setRetention()
    {
        auto days = [&](const char* name) -> std::optional<int> {
            auto text = option(name);
            if (!text) return std::nullopt;
            return static_cast<int>(commandNumber(*text, 1, 36500, "number of days (1 to 36500)"));
        };
        auto raw = days("--raw-days");
        auto summary = days("--summary-days");
        words(0, "set-retention [--raw-days N] [--summary-days N]");
        if (!raw && !summary) throw Usage{"give --raw-days, --summary-days or both"};
        HistoryRetention r = history().retention();
        if (raw) r.rawDays = *raw;
        if (summary) r.summaryDays = *summary;
        if (!history().setRetention(r)) throw Failure{"the retention could not be stored"};
        out_ << "every value for " << r.rawDays << " days, hourly summaries for " << r.summaryDays
             << " days; the host applies it within the hour after it starts\n";
    }

    // An arbiter's port setting, as the arbiter reads it (text or number).
    std::string portSetting(uint16_t arbiter)
    {
        auto v = store().readSetting(arbiter, BUSGATE_SETTINGS_PATH, BUSGATE_KEY_PORT);
        if (!v) return {};
        if (v->kind == SettingKind::Integer || v->kind == SettingKind::Int64) return std::to_string(v->integer);
        std::string text = v->text;
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t") + 1);
        return text;
    }

    // Every readable device of the buses no sensor instance stands for yet becomes one, with a
    // float variable of its own; a device some instance has is left alone, so a second run makes
    // only what is new.
    void adopt()
    {
        const auto portText = option("--port");
        const auto intervalText = option("--interval");
        const std::string prefix = option("--prefix").value_or(kNewSensorPrefix);
        const bool dryRun = flag("--dry-run");
        words(0, "adopt [--port PORT] [--interval MINUTES] [--prefix TEXT] [--dry-run]");
        const int32_t interval =
            intervalText ? static_cast<int32_t>(commandNumber(*intervalText, 1, 32000, "number of minutes (1 to 32000)")) : kNewSensorInterval;
        if (auto problem = identifierProblem(prefix + ".x"); problem != IdentifierProblem::None)
            throw Usage{"--prefix: " + identifierProblemText(problem)};
        for (const ZULGUID& module : {MODULE_GUID_BUSGATE, MODULE_GUID_SENSORNODE})
            if (!catalogue().registry().find(module))
                throw Failure{"the module " + guidToString(module) + " is not in " + o_.pluginFolder};
        if (bus().problem()) throw Failure{*bus().problem()};
        // Not even a dry run searches a bus that a running host uses.
        if (!dryRun) holdDataFolder();
        else if (std::filesystem::is_directory(o_.dataFolder)) lockDataFolder();
        // A dry run on a data folder not made yet shows what a first run would make.
        const bool empty = dryRun && !std::filesystem::exists(o_.dataFolder + "/zulkernel.db");
        const std::vector<StoredInstance> all = empty ? std::vector<StoredInstance>{} : store().instances();
        const std::string sensorModule = catalogue().registry().nameOf(MODULE_GUID_SENSORNODE);

        // The devices that have an instance already and the variables a sensor feeds already, into
        // which no second device is put.
        SensorsThereAre there = empty ? SensorsThereAre() : SensorsThereAre(store());

        // The buses: every arbiter's, or the one port named, whose arbiter is made when none has it.
        struct Bus {
            uint16_t arbiter; // 0: to be made
            std::string port;
        };
        std::vector<Bus> buses;
        for (const StoredInstance& i : all)
            if (i.module == MODULE_GUID_BUSGATE) buses.push_back({i.id, portSetting(i.id)});
        if (portText) {
            const auto number = bus().portNumber(*portText);
            if (!number) throw Failure{*bus().portProblem(*portText)};
            std::erase_if(buses, [&](const Bus& b) { return bus().portNumber(b.port) != number; });
            if (buses.size() > 1) buses.resize(1);
            if (buses.empty()) buses.push_back({0, *portText});
        }
        // No arbiter yet: the driver's default port gets one.
        if (buses.empty()) buses.push_back({0, {}});

        const char* would = dryRun ? "would make " : "made ";
        int made = 0;
        std::string failures;
        auto commit = [&](const std::function<bool()>& work) {
            if (!dryRun && !store().transaction(work)) throw Failure{"the instances could not be stored"};
        };
        for (Bus& b : buses) {
            const std::string where = b.port.empty() ? std::string("the default port") : "port " + b.port;
            std::string error;
            const auto devices = bus().search(b.port, error);
            if (!devices) {
                failures += (failures.empty() ? "" : "; ") + where + ": " + error;
                continue;
            }
            if (!b.arbiter) {
                const std::string name = b.port.empty() ? std::string("Default bus") : "Bus " + b.port;
                commit([&] {
                    b.arbiter = store().allocateId({});
                    return b.arbiter && store().insertInstance({b.arbiter, MODULE_GUID_BUSGATE, name, 0}) &&
                           (b.port.empty() || store().writeSetting(b.arbiter, BUSGATE_SETTINGS_PATH, BUSGATE_KEY_PORT,
                                                                   SettingValue::ofString(b.port)));
                });
                out_ << would << "arbiter " << (dryRun ? std::string() : std::to_string(b.arbiter) + " ") << "\"" << name
                     << "\" for " << where << "\n";
            }
            for (const FoundDevice& d : *devices) {
                if (!d.readable) {
                    out_ << "left " << d.kernelRom << " (" << (d.model.empty() ? "unknown family" : d.model)
                         << ") alone: " << sensorModule << " reads no device of its family\n";
                    continue;
                }
                if (there.has(d.rom)) continue;
                const SensorsThereAre::Names names = there.names(prefix, d.model, d.kernelRom, d.name);
                const std::string &name = names.instance, &variable = names.variable;
                there.take(d.rom, variable);
                if (!validInstanceName(name)) throw Failure{"\"" + name + "\": " + instanceNameRuleText()};
                const auto existingVariable = empty ? std::nullopt : store().variable(variable);
                if (existingVariable && existingVariable->type != VAR_TYPE_FLOAT) {
                    failures += (failures.empty() ? "" : "; ") + d.kernelRom + ": the variable " + variable + " is no float";
                    continue;
                }
                uint16_t id = 0;
                commit([&] {
                    id = store().allocateId({});
                    return id && store().insertInstance({id, MODULE_GUID_SENSORNODE, name, b.arbiter}) &&
                           writeNewSensorSettings(store(), id, {d.rom, d.family, interval, variable, d.unit}) &&
                           (existingVariable || store().createVariable(variable, VAR_TYPE_FLOAT, ZULNow()));
                });
                out_ << would << "sensor " << (dryRun ? std::string() : std::to_string(id) + " ") << "\"" << name << "\" ("
                     << d.kernelRom << ", " << d.model << ") with the variable " << variable << "\n";
                ++made;
            }
        }
        if (!made) out_ << "no new sensor on the bus" << (buses.size() > 1 ? "es" : "") << "\n";
        else if (!dryRun) out_ << made << (made == 1 ? " sensor" : " sensors") << " made\n";
        if (!failures.empty()) throw Failure{"cannot search " + failures};
    }

    MqttCommandContext hostCommandContext()
    {
        return {[this]() -> HostStore& { return store(); }, [this] { holdDataFolder(); }, std::cin, out_};
    }
    void mqtt() { runMqttCommand(args_.all(), hostCommandContext()); }
    void web() { runWebCommand(args_.all(), hostCommandContext()); }
    void webUser() { runWebUserCommand(args_.all(), hostCommandContext()); }

    const HostOptions& o_;
    std::ostream& out_;
    std::ostream& err_;
    CommandWords args_;
    std::unique_ptr<DataFolderLock> lock_;
    std::unique_ptr<HostStore> store_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<ModuleCatalogue> catalogue_;
    std::optional<ModuleKeys> keys_;
    std::unique_ptr<BusAccess> bus_;
};

} // namespace

int runCommand(const HostOptions& options, std::ostream& out, std::ostream& err)
{
    Command c(options, out, err);
    return c.run();
}

} // namespace zulhost
