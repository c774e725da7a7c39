// The variable selector "PickList": a module of the host itself. Its instances are temporary
// (never stored, never routed to) and answer IZULPickList; SelectVariable lets the user choose a
// host variable of the allowed types, or create one, through the PickVariableDialog seam.
#pragma once

#include <cstdint>

#include "PickList_Types.h"

namespace zulhost {

class HostKernel;

TZULModuleInfo* pickListModuleInfo();
// Makes the selector a module of `kernel`, before its start. Every host that runs plug-ins adds
// it, with its window or headless. [UI thread]
void addPickList(HostKernel& kernel);
// A new instance holding one reference for the caller. [UI thread]
IZULModule* createPickListInstance(HostKernel& kernel, uint16_t id);
// Selector objects alive now (tests check that temporary instances go away).
int livePickListInstances();

} // namespace zulhost
