// Linked into every test program: the environment of the build the program belongs to, set
// before main() runs unless the caller set it already. Qt's GUI tests need the offscreen platform
// (also while CTest lists the tests at build time), and tests find the plug-ins, the programs and
// the sources through these variables.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("ZUL_PLUGIN_DIR", ZUL_TEST_PLUGIN_DIR, 0);
        setenv("ZUL_BIN_DIR", ZUL_TEST_BIN_DIR, 0);
        setenv("ZUL_SOURCE_DIR", ZUL_TEST_SOURCE_DIR, 0);
    }
} environment;

} // namespace
