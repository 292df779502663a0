#pragma once

namespace ospush7 {

// An error number given by the platform (errno on Linux), as the error alternative of a host
// result. A type of its own, so that a value can never be taken for an error by mistake.
struct Errno {
  int value;
};

}  // namespace ospush7
