// Calling an interface slot by its vtable index, as the other side of the binary interface does.
#pragma once

#include <type_traits>

namespace zultest {

// Calls vtable slot `slot` of `object` with the signature of `method` (only its type is used): a
// reordered slot runs a different operation.
template <class Object, class R, class Class, class... Args>
R CallSlot(Object* object, int slot, R (Class::*)(Args...), std::type_identity_t<Args>... args)
{
    Class* self = object;
    using Function = R (*)(Class*, Args...);
    void** vtable = *reinterpret_cast<void***>(self);
    return reinterpret_cast<Function>(vtable[slot])(self, args...);
}

} // namespace zultest
