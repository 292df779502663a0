#pragma once

// How the simulator reports a problem: one line on standard error.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace ospush7::q7rsim {

inline void Complain(const std::string& what) {
  std::fprintf(stderr, "ospush7-sim: %s\n", what.c_str());
}

inline std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace ospush7::q7rsim
