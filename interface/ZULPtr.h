// ZULPtr: the one holder for interface references. Ownership is visible at the call site:
//   ZULPtr<T>::adopt(p)  takes over a reference the caller already owns (no AddRef);
//   ZULPtr<T>::share(p)  takes a new reference (AddRef);
//   ptr.put()            releases what is held and hands out a slot for an out argument;
//   ptr.detach()         gives the reference away.
#pragma once

#include <type_traits>
#include <utility>

#include "ZULTypes.h"

template <class T>
class ZULPtr {
public:
    ZULPtr() = default;
    ZULPtr(std::nullptr_t) {}
    ZULPtr(const ZULPtr& other) : p_(other.p_) { if (p_) p_->AddRef(); }
    ZULPtr(ZULPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // A holder of a derived interface or class hands its reference over to a holder of its base.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ZULPtr(ZULPtr<U>&& other) noexcept : p_(other.detach())
    {
    }
    ~ZULPtr() { reset(); }

    ZULPtr& operator=(ZULPtr other) noexcept { std::swap(p_, other.p_); return *this; }

    static ZULPtr adopt(T* p) { ZULPtr r; r.p_ = p; return r; }
    static ZULPtr share(T* p) { ZULPtr r; r.p_ = p; if (p) p->AddRef(); return r; }

    // Queries `from` for `iid`; empty when the query fails.
    template <class U>
    static ZULPtr query(U* from, const ZULGUID& iid)
    {
        ZULPtr r;
        if (from) {
            void* out = nullptr;
            if (ZULSucceeded(from->QueryInterface(iid, &out)) && out) r.p_ = static_cast<T*>(out);
        }
        return r;
    }

    void reset() { if (T* p = std::exchange(p_, nullptr)) p->Release(); }
    T* detach() { return std::exchange(p_, nullptr); }
    T** put() { reset(); return &p_; }
    void** putVoid() { reset(); return reinterpret_cast<void**>(&p_); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
