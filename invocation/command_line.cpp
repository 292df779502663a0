#include "invocation/invocation.h"

namespace ospush7 {

Bytes CommandTailFrom(int argc, const char* const* argv) {
  Bytes tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  tail.erase(0, tail.find_first_not_of(' '));
  return tail;
}

Bytes ChoosePortDevice(BytesView port_argument) {
  if (port_argument == "1 ") return "COM1:9600,O,8,1,RS,CS,DS";
  if (port_argument == "2 ") return "COM2:9600,O,8,1,RS,CS,DS";
  return {};  // never reached: the checks let only "1 " and "2 " through
}

}  // namespace ospush7
