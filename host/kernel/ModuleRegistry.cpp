#include "ModuleRegistry.h"

#include <QString>

#include "HostLog.h"
#include "HostUtil.h"

namespace zulhost {

static const char* const kLoader = "Loader";

ModuleRegistry::~ModuleRegistry() { unloadAll(); }

void ModuleRegistry::addBuiltIn(std::unique_ptr<ModuleLibrary> module) { modules_.push_back(std::move(module)); }

void ModuleRegistry::loadFolder(const std::string& folder, HostLog& log, Mode mode, IZULKernel* kernel)
{
    for (const std::string& path : ModuleLibrary::libraryFiles(folder)) {
        auto m = ModuleLibrary::load(path, log);
        if (!m) continue;
        if (const ModuleLibrary* other = find(m->guid())) {
            if (mode == Mode::Catalogue)
                log.error(kLoader, path + ": module GUID " + guidToString(m->guid()) + " is loaded already; skipped");
            else
                log.error(kLoader, path + ": module " + m->name() + " has the GUID " + guidToString(m->guid()) +
                                       " of the module " + other->name() + " (" + other->path() +
                                       "), which is loaded already; the library is skipped");
            continue;
        }
        if (mode == Mode::Register) {
            ZULResult r = ZUL_E_FAIL;
            try {
                r = m->info().Register(kernel);
            } catch (...) {
            }
            if (ZULFailed(r)) {
                log.error(kLoader, path + ": Register of module " + m->name() + " failed; the library is skipped");
                continue;
            }
            m->state = ModuleLibrary::State::Registered;
            log.info(kLoader, "module " + m->name() + " " + guidToString(m->guid()) + " (" +
                                  moduleKindName(m->kind()) + ") loaded from " + path);
        }
        modules_.push_back(std::move(m));
    }
}

void ModuleRegistry::unloadAll()
{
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
}

ModuleLibrary* ModuleRegistry::find(const ZULGUID& guid)
{
    for (auto& m : modules_)
        if (m->guid() == guid) return m.get();
    return nullptr;
}

const ModuleLibrary* ModuleRegistry::find(const ZULGUID& guid) const
{
    return const_cast<ModuleRegistry*>(this)->find(guid);
}

const ModuleLibrary* ModuleRegistry::byName(const std::string& name) const
{
    if (auto g = guidFromString(name)) return find(*g);
    for (auto& m : modules_)
        if (QString::fromStdString(m->name()).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return m.get();
    return nullptr;
}

std::string ModuleRegistry::nameOf(const ZULGUID& guid) const
{
    const ModuleLibrary* m = find(guid);
    return m ? m->name() : guidToString(guid) + " (not loaded)";
}

std::vector<const ModuleLibrary*> ModuleRegistry::all() const
{
    std::vector<const ModuleLibrary*> out;
    for (auto& m : modules_) out.push_back(m.get());
    return out;
}

std::vector<const ModuleLibrary*> ModuleRegistry::plugins() const
{
    std::vector<const ModuleLibrary*> out;
    for (auto& m : modules_)
        if (!m->isBuiltIn()) out.push_back(m.get());
    return out;
}

} // namespace zulhost
