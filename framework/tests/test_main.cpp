// The framework tests run with a QApplication: plug-in instances build their debug windows on the
// calling thread, and WaitPumping runs that thread's event loop.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Time stamps in the C locale's formats, whatever the machine is set to.
    setenv("LC_ALL", "C", 1);
    setenv("LANG", "C", 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
