// The base of the services the kernel hands out (settings, instance control, variables): a
// reference-counted object of the interface package that answers its own interface and passes
// every other query to the kernel, so that each service is one query away from the others.
// The kernel holds one reference on each; a plug-in that keeps another keeps the object, not
// the kernel. [any thread]
#pragma once

#include "ZULRefCounted.h"
#include "ZULTypes.h"

namespace zulhost {

class HostKernel;

template <class Interface>
class KernelService : public ZULRefCounted<Interface> {
public:
    KernelService(HostKernel& kernel, IZULKernel* kernelInterface, const ZULGUID& iid)
        : k_(kernel), kernelInterface_(kernelInterface), iid_(iid)
    {
    }

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override
    {
        if (out && !FindInterface(iid)) return kernelInterface_->QueryInterface(iid, out);
        return ZULRefCounted<Interface>::QueryInterface(iid, out);
    }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }

protected:
    IZULUnknown* FindInterface(const ZULGUID& iid) override
    {
        if (iid == iid_) return this;
        return ZULRefCounted<Interface>::FindInterface(iid);
    }

    HostKernel& k_;

private:
    IZULKernel* kernelInterface_;
    ZULGUID iid_;
};

} // namespace zulhost
