// The demo of `zulkernel --demo`: a data folder of its own with the shipped simulated bus as the
// default port, one arbiter instance and one sensor instance per readable device of that bus,
// each feeding a float variable every minute. Made on the first run, kept afterwards.
#pragma once

#include <string>

#include "HostOptions.h"

namespace zulhost {

// Prepares the demo before the host starts: points options.dataFolder at the demo folder (unless
// --data named one), writes the bus and port files, makes the driver of this process use them
// and, on the first run, stores the demo instances and variables. False with a message when the
// demo cannot run.
bool setUpDemo(HostOptions& options, std::string& error);

} // namespace zulhost
