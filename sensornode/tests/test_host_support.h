// A real host kernel for the sensor instance tests: the shared test host, headless, on a data
// folder of its own that goes away with it, with the plug-ins of this build.
#pragma once

#include "TestHost.h"

class TTestHost : public zultest::TestHost {
public:
    TTestHost() : TestHost(zultest::TestHostSetup{}) {}
};
