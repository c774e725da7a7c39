// Memory that crosses the interface comes from the C heap that host and plug-ins share: whoever
// receives a text or an array frees it with free(). These helpers make such memory and hold it,
// so that no caller writes malloc, memcpy or free by hand.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

// Holds memory that was handed out with malloc and frees it when it goes. put() releases what is
// held and gives an out-argument slot, for calls such as ReadString(..., char** value).
template <class T>
class ZULHeapPtr {
public:
    ZULHeapPtr() = default;
    explicit ZULHeapPtr(T* p) : p_(p) {}
    ZULHeapPtr(ZULHeapPtr&& other) noexcept : p_(other.release()) {}
    ZULHeapPtr& operator=(ZULHeapPtr&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ZULHeapPtr(const ZULHeapPtr&) = delete;
    ZULHeapPtr& operator=(const ZULHeapPtr&) = delete;
    ~ZULHeapPtr() { reset(); }

    T* get() const { return p_; }
    T* release()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T* p = nullptr)
    {
        std::free(p_);
        p_ = p;
    }
    T** put()
    {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    T* p_ = nullptr;
};

// A zero-terminated copy of `text` on the C heap; null when memory is short.
inline char* ZULHeapText(std::string_view text)
{
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) return nullptr;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

// A copy of `items` as a C-heap array. An empty list is a null array (and no allocation).
// `ok` is false only when memory is short.
template <class T>
T* ZULHeapArray(const std::vector<T>& items, bool* ok = nullptr)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (ok) *ok = true;
    if (items.empty()) return nullptr;
    T* p = static_cast<T*>(std::malloc(items.size() * sizeof(T)));
    if (!p) {
        if (ok) *ok = false;
        return nullptr;
    }
    std::memcpy(static_cast<void*>(p), items.data(), items.size() * sizeof(T));
    return p;
}
