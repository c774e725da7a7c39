// The program zulkernel: runs the host with its window or headless, or one store command.
#pragma once

#include <string>

#include "HostOptions.h"

namespace zulhost {

// Prepares a demo run before the host starts (its own data folder, the simulated bus as the
// default port). Returns false with a message when the demo cannot run. Null: no demo in this
// build.
using DemoSetup = bool (*)(HostOptions& options, std::string& error);
void setDemoSetup(DemoSetup setup);

// The whole program; returns the exit code.
int zulkernelMain(int argc, char** argv);

// Runs the host until the window closes or, headless, until SIGINT or SIGTERM.
int runHost(HostOptions options);

} // namespace zulhost
