// The variable service: typed host variables with the time of their last change.
#pragma once

#include "ZULPtr.h"
#include "ZULTypes.h"

namespace zulhost {

class HostKernel;

// A new variable service over the kernel's variables.
ZULPtr<IZULVariableManager> createVariableService(HostKernel& kernel);

} // namespace zulhost
