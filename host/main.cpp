#include "HostApp.h"

int main(int argc, char** argv) { return zulhost::zulkernelMain(argc, argv); }
