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
    IZULModule* module = nullptr;
    try {
        module = BuildModule(library.kernel.get(), instanceID, &kModuleInfo);
    } catch (...) {
        module = nullptr; // a module that cannot be built is no instance
    }
    if (module) {
        void* queried = nullptr;
        if (ZULSucceeded(module->QueryInterface(IID_IZULModule, &queried)) && queried) {
            *instance = static_cast<IZULModule*>(queried);
            result = ZUL_OK;
        }
        module->Release();
    }
    return result;
}

} // namespace ModuleEntry

ZUL_EXPORT ZULResult ZULModuleInfo(TZULModuleInfo** info)
{
    if (info) *info = const_cast<TZULModuleInfo*>(&ModuleEntry::kModuleInfo);
    return ZUL_OK;
}
