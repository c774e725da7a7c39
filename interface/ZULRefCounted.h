// The one way to make a reference-counted object of the interface: ZULRefCounted<Interface>
// counts atomically, answers QueryInterface from FindInterface (writing null on failure) and
// frees the object when the last reference goes; ZULMake creates one and hands out the first
// reference in a ZULPtr. [any thread]
#pragma once

#include <atomic>
#include <utility>

#include "ZULPtr.h"
#include "ZULTypes.h"

template <class Interface>
class ZULRefCounted : public Interface {
public:
    ZULResult QueryInterface(const ZULGUID& iid, void** out) override
    {
        if (!out) return ZUL_E_FAIL;
        IZULUnknown* found = FindInterface(iid);
        if (!found) {
            *out = nullptr;
            return ZUL_E_NOINTERFACE;
        }
        found->AddRef();
        *out = found;
        return ZUL_OK;
    }

    uint32_t AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32_t Release() override
    {
        const uint32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // Keep the count away from zero while shutting down, so that a reference taken and
            // dropped by the shut-down itself cannot free the object a second time.
            refCount_.store(kShuttingDown, std::memory_order_relaxed);
            LastReleased();
            delete this;
        }
        return left;
    }

    ZULRefCounted(const ZULRefCounted&) = delete;
    ZULRefCounted& operator=(const ZULRefCounted&) = delete;

protected:
    ZULRefCounted() = default;
    virtual ~ZULRefCounted() = default;

    // The interface implemented under `iid`, as its IZULUnknown base, or null. Overrides add their
    // own interfaces and fall back to the base's table.
    virtual IZULUnknown* FindInterface(const ZULGUID& iid)
    {
        if (iid == IID_IZULUnknown || iid == IID_IZULMessageSink) return this;
        return nullptr;
    }

    // Runs once when the last reference is gone, before the object is freed.
    virtual void LastReleased() {}

private:
    static constexpr uint32_t kShuttingDown = 1u << 30;
    std::atomic<uint32_t> refCount_{0};
};

// A new T with its first reference held by the returned pointer.
template <class T, class... Args>
ZULPtr<T> ZULMake(Args&&... args)
{
    return ZULPtr<T>::share(new T(std::forward<Args>(args)...));
}
