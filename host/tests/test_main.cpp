// The host's tests run with a QApplication on the offscreen platform: the kernel lives on the
// Qt main thread and the variable selector and the window are widgets.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
