#pragma once

#include <string>

namespace ospush7 {

// The text of an errno value with its name, e.g. "Permission denied (EACCES)".
std::string ErrorText(int error_number);

}  // namespace ospush7
