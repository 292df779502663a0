#include "app/run_on_linux.h"

int main(int argc, char** argv) {
  return ospush7::RunOnLinux(argc, argv);
}
