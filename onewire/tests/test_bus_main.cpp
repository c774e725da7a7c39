// The main of the bus and reader tests: they exercise the binding exactly as the plug-in uses it,
// by dlopen of the driver file.
#include <gtest/gtest.h>

#include <iostream>

#include "iBTMEXPW.h"
#include "test_bus_support.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The tests exercise the binding exactly as the plug-in uses it: dlopen of the driver file.
    if (!GTEST_FLAG_GET(list_tests) && !iBTMEXPW::Load(TestDriverPath())) {
        std::cerr << "cannot bind the driver: " << iBTMEXPW::LastError() << "\n";
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    iBTMEXPW::Unload();
    return result;
}
