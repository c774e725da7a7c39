#include "Demo.h"
#include "HostApp.h"

int main(int argc, char** argv)
{
    zulhost::setDemoSetup(&zulhost::setUpDemo);
    return zulhost::zulkernelMain(argc, argv);
}
