// The host's variable selector, a module of the host kernel.
#pragma once

#include "ZULTypes.h"

constexpr ZULGUID MODULE_GUID_PICKLIST = {0x1C8663C5, 0x1DBD, 0x41DD, {0x94, 0x5A, 0xC4, 0xC8, 0x35, 0x73, 0x77, 0x33}};
constexpr ZULGUID IID_IZULPickList = MODULE_GUID_PICKLIST;

// A temporary instance: made with IZULInstanceControl::CreateInstance, deleted by its caller.
struct IZULPickList : IZULModule {
    // [UI thread] Modal: shows the selector for variables whose type is in `allowedTypes` (bit n:
    // type n). On success *identifier receives a text that the caller frees with free(); a
    // cancelled choice, an empty set and a headless host fail.
    virtual ZULResult SelectVariable(uint8_t allowedTypes, char** identifier) = 0; // 9
};
