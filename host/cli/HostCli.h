// The commands that manage the store without running any instance: for headless users and
// scripts. Exit codes: 0 done, 1 failed (message on `err`), 2 wrong usage.
#pragma once

#include <ostream>

#include "HostOptions.h"

namespace zulhost {

// `options` has its folders resolved and a command set.
int runCommand(const HostOptions& options, std::ostream& out, std::ostream& err);

} // namespace zulhost
