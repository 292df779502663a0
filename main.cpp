#ifdef _WIN32
#include "app/run_on_windows.h"

int main() {
  // The arguments are taken from the wide command line, not from the ANSI argv.
  return ospush7::RunOnWindows();
}
#else
#include "app/run_on_linux.h"

int main(int argc, char** argv) {
  return ospush7::RunOnLinux(argc, argv);
}
#endif
