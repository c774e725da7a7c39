// The main of the configuration page tests: a QApplication for the host, its window and the
// plug-in's forms (offscreen).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
