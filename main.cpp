#include "host/linux_host.h"

int main(int argc, char** argv) { return ospush7::RunOnLinux(argc, argv); }
