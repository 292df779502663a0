#pragma once

#include <string>

namespace ospush7 {

// The error of a drive with no medium in it. Not every C library has ENOMEDIUM (the Windows one
// has not): the Linux value stands for it on every platform.
inline constexpr int kErrorNoMedium = 123;

// The text of an errno value with its name, e.g. "Permission denied (EACCES)".
std::string ErrorText(int error_number);

}  // namespace ospush7
