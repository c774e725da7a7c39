// One module known to the host: a plug-in library loaded from the plug-in folder, or a module
// built into the host (the variable selector). Loading reads and checks the description;
// Register, instances and Unregister are the kernel's business.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZULTypes.h"

namespace zulhost {

class HostLog;

class ModuleLibrary {
public:
    enum class State { Loaded, Registered, Unregistered };

    // Opens `path` and reads its description. Returns null when it is not a usable plug-in; the
    // reason has been logged then (info for a library that is no plug-in, error otherwise).
    static std::unique_ptr<ModuleLibrary> load(const std::string& path, HostLog& log);
    // A module of the host itself, with a static description; nothing is loaded or unloaded.
    static std::unique_ptr<ModuleLibrary> builtIn(TZULModuleInfo* info);

    // Every *.so of `folder`, in name order.
    static std::vector<std::string> libraryFiles(const std::string& folder);

    ~ModuleLibrary(); // dlclose, unless the library must stay mapped (see keepMapped)
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    const TZULModuleInfo& info() const { return *info_; }
    TZULModuleInfo* infoPointer() const { return info_; }
    const ZULGUID& guid() const { return info_->ModuleGUID; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    uint8_t kind() const { return info_->ModuleKind; }
    bool isBuiltIn() const { return handle_ == nullptr; }
    const std::vector<ZULGUID>& parentModules() const { return parents_; }
    bool acceptsParent(const ZULGUID& module) const;

    State state = State::Loaded;
    // Set when an instance of the module outlived its release: unmapping its code then would
    // crash the process later, so the library stays loaded.
    bool keepMapped = false;
    // Built-in modules make their instances here instead of through the description's entry.
    std::function<IZULModule*(uint16_t id)> factory;

private:
    ModuleLibrary() = default;
    void* handle_ = nullptr;
    TZULModuleInfo* info_ = nullptr;
    std::string path_;
    std::string name_;
    std::vector<ZULGUID> parents_;
};

const char* moduleKindName(uint8_t kind);

} // namespace zulhost
