// The modules the host knows: the plug-in libraries of its plug-in folder and the modules built
// into the host. Used by the kernel, which registers every module it loads, and by the command
// line as a catalogue: descriptions read, nothing registered, no instance started.
// [UI thread] Loading and unloading; lookups from any thread once loading is done.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ModuleLibrary.h"
#include "ZULTypes.h"

namespace zulhost {

class HostLog;

class ModuleRegistry {
public:
    enum class Mode {
        Catalogue, // read the descriptions only
        Register,  // and call each module's Register with the kernel
    };

    ModuleRegistry() = default;
    ~ModuleRegistry(); // unloads, Unregister first for registered modules
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;

    void addBuiltIn(std::unique_ptr<ModuleLibrary> module);
    // Loads every library of `folder` in name order. A library that is no usable plug-in, one
    // with the GUID of a module loaded already, and one whose Register fails are skipped with an
    // error in `log`.
    void loadFolder(const std::string& folder, HostLog& log, Mode mode, IZULKernel* kernel = nullptr);
    // Calls Unregister on every registered module, in reverse order of loading, then unloads them.
    void unloadAll();

    const ModuleLibrary* find(const ZULGUID& guid) const;
    ModuleLibrary* find(const ZULGUID& guid);
    // By a GUID text or a module name in any letter case.
    const ModuleLibrary* byName(const std::string& name) const;
    // The module's name, or the GUID text with " (not loaded)".
    std::string nameOf(const ZULGUID& guid) const;

    // Built-in modules first, then the plug-ins in load order.
    std::vector<const ModuleLibrary*> all() const;
    std::vector<const ModuleLibrary*> plugins() const;
    size_t size() const { return modules_.size(); }

private:
    std::vector<std::unique_ptr<ModuleLibrary>> modules_;
};

} // namespace zulhost
