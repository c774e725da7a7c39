#include "ModuleLibrary.h"

#include <algorithm>
#include <dirent.h>
#include <dlfcn.h>

#include "HostLog.h"
#include "HostUtil.h"

namespace zulhost {

static const char* const kLoader = "Loader";

const char* moduleKindName(uint8_t kind)
{
    switch (kind) {
    case MODULE_KIND_IO: return "I/O";
    case MODULE_KIND_SPLITTER: return "splitter";
    case MODULE_KIND_DEVICE: return "device";
    case 0: return "host";
    default: return "?";
    }
}

std::vector<std::string> ModuleLibrary::libraryFiles(const std::string& folder)
{
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(folder + "/" + name);
        }
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

static std::string fileName(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, HostLog& log)
{
    const std::string file = fileName(path);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        log.error(kLoader, file + ": cannot be loaded: " + (why ? why : "unknown error"));
        return nullptr;
    }
    auto entry = reinterpret_cast<ZULModuleInfoEntry>(::dlsym(handle, ZUL_MODULE_INFO_EXPORT));
    if (!entry) {
        log.info(kLoader, file + ": not a plug-in (no ZULModuleInfo), skipped");
        ::dlclose(handle);
        return nullptr;
    }
    auto reject = [&](const std::string& why) -> std::unique_ptr<ModuleLibrary> {
        log.error(kLoader, file + ": invalid module description: " + why + "; the library is skipped");
        ::dlclose(handle);
        return nullptr;
    };
    TZULModuleInfo* info = nullptr;
    ZULResult r = ZUL_E_FAIL;
    try {
        r = entry(&info);
    } catch (...) {
        return reject("ZULModuleInfo raised an exception");
    }
    if (ZULFailed(r)) return reject("ZULModuleInfo failed");
    if (!info) return reject("ZULModuleInfo gave no description");
    if (isNullGuid(info->ModuleGUID)) return reject("the module GUID is null");
    if (!info->Name || !*info->Name) return reject("the module has no name");
    if (info->ModuleKind < MODULE_KIND_IO || info->ModuleKind > MODULE_KIND_DEVICE)
        return reject("module kind " + std::to_string(info->ModuleKind) + " is none of 1 (I/O), 2 (splitter), 3 (device)");
    if (!info->Register || !info->Unregister || !info->CreateInstance) return reject("an entry is missing");

    auto m = std::unique_ptr<ModuleLibrary>(new ModuleLibrary());
    m->handle_ = handle;
    m->info_ = info;
    m->path_ = path;
    m->name_ = info->Name;
    for (int i = 0; i < ZUL_MAX_PARENT_MODULES; ++i) {
        ZULGUID g = ZULParentModule(*info, i);
        if (isNullGuid(g)) break;
        m->parents_.push_back(g);
    }
    return m;
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::builtIn(TZULModuleInfo* info)
{
    auto m = std::unique_ptr<ModuleLibrary>(new ModuleLibrary());
    m->info_ = info;
    m->name_ = info->Name;
    m->path_ = "(built in)";
    return m;
}

ModuleLibrary::~ModuleLibrary()
{
    if (handle_ && !keepMapped) ::dlclose(handle_);
}

bool ModuleLibrary::acceptsParent(const ZULGUID& module) const
{
    return std::find(parents_.begin(), parents_.end(), module) != parents_.end();
}

} // namespace zulhost
