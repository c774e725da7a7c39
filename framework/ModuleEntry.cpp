#include "ModuleEntry.h"

#include "ZULPtr.h"

namespace ModuleEntry {
namespace {

// The library-wide kernel reference; released by Unregister or, failing that, at unload.
struct KernelReference {
    ZULPtr<IZULKernel> kernel;
    ~KernelReference() { kernel.reset(); }
} library;

void LogAsLibrary(const char* message)
{
    if (library.kernel) library.kernel->LogMessage(LOG_INFO, kModuleInfo.Name, message);
}

} // namespace

IZULKernel* Kernel() { return library.kernel.get(); }

ZULResult Register(IZULKernel* kernel)
{
    library.kernel = ZULPtr<IZULKernel>::share(kernel);
    LogAsLibrary("Register");
    return ZUL_OK;
}

ZULResult Unregister()
{
    LogAsLibrary("Unregister");
    library.kernel.reset();
    return ZUL_OK;
}

ZULResult CreateInstance(uint16_t instanceID, IZULModule** instance)
{
    LogAsLibrary("Creating new Instance...");
    ZULResult result = ZUL_E_FAIL;
    if (!instance) return result;
    *instance = nullptr; // a failure leaves no instance, whatever the host's variable held
    ZULPtr<IZULModule> built; // the temporary reference, dropped once the instance's own is taken
    try {
        built = ZULPtr<IZULModule>::adopt(BuildModule(library.kernel.get(), instanceID, &kModuleInfo));
    } catch (...) {
        return result; // a module that cannot be built is no instance
    }
    if (ZULPtr<IZULModule> module = ZULPtr<IZULModule>::query(built.get(), IID_IZULModule)) {
        *instance = module.detach();
        result = ZUL_OK;
    }
    return result;
}

} // namespace ModuleEntry

ZUL_EXPORT ZULResult ZULModuleInfo(TZULModuleInfo** info)
{
    if (info) *info = const_cast<TZULModuleInfo*>(&ModuleEntry::kModuleInfo);
    return ZUL_OK;
}
