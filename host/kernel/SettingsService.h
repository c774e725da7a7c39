// The settings service: typed values per instance and path, kept in the host store.
#pragma once

#include "ZULPtr.h"
#include "ZULTypes.h"

namespace zulhost {

class HostKernel;

// A new settings service over the kernel's store.
ZULPtr<IZULSettings> createSettingsService(HostKernel& kernel);

} // namespace zulhost
