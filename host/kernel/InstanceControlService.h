// The instance control service: plug-ins create, delete, connect and look up instances.
#pragma once

#include "ZULPtr.h"
#include "ZULTypes.h"

namespace zulhost {

class HostKernel;

// A new instance control service over the kernel's instances.
ZULPtr<IZULInstanceControl> createInstanceControlService(HostKernel& kernel);

} // namespace zulhost
