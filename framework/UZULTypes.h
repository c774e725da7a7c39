// The module object base classes shared by both plug-ins, and AssignText.
//
// TZULMessageObject and TZULModuleObject are templates over the interface they implement, so that
// each class has one single-inheritance chain down to IZULUnknown and one vtable in slot order.
#pragma once

#include "ZULRefCounted.h"
#include "ZULTypes.h"

// Reference counting and the standard interface lookup over the class's table of implemented
// interfaces (FindInterface): the interface package's one implementation. The count changes
// atomically; the object frees itself when it drops to zero, after LastReleased() has run with the
// object still whole. [any thread]
template <class Interface>
using TZULInterfacedObject = ZULRefCounted<Interface>;

// Implements IZULMessageSink. ReceiveMessage answers E_FAIL: the host needs no other answer.
template <class Interface = IZULMessageSink>
class TZULMessageObject : public TZULInterfacedObject<Interface> {
public:
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }
};

// Implements IZULModule with the default answers of a module that does nothing yet.
template <class Interface = IZULModule>
class TZULModuleObject : public TZULMessageObject<Interface> {
public:
    // Writes an empty receive entry into the host's record and keeps nothing.
    ZULResult SetMessageHandlers(TZULMessageHandlers* handlers) override
    {
        if (handlers) handlers->ReceiveHandler = TZULMessageHandler{nullptr, nullptr};
        return ZUL_OK;
    }
    ZULResult ShowPropertyPage() override { return ZUL_E_NOTIMPL; }
    ZULResult HidePropertyPage() override { return ZUL_E_NOTIMPL; }
    ZULResult LoadSettings() override { return ZUL_E_NOTIMPL; }
    ZULResult SaveSettings() override { return ZUL_E_NOTIMPL; }

protected:
    IZULUnknown* FindInterface(const ZULGUID& iid) override
    {
        if (iid == IID_IZULModule) return this;
        return TZULMessageObject<Interface>::FindInterface(iid);
    }
};

// Stores a copy of `source` (null counts as empty) in the C-heap buffer that `field` holds: the
// buffer is resized in place when there is one, allocated zero-filled otherwise. The field always
// ends up holding a buffer of length + 1 bytes. Such fields also hold texts the host handed out,
// so the buffers come from the C heap shared with the host.
void AssignText(char*& field, const char* source);
