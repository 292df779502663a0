#pragma once

#include <array>
#include <string_view>

namespace ospush7 {

// Every failure code the program can show after "Error", with what it means. The README's
// failure table lists the same codes (a unit test compares the two).
namespace failure {

inline constexpr int kIllegalCall =
    5;  // a cursor position off the screen; PortRead of a negative count
inline constexpr int kOverflow =
    6;  // a number too large, a row out of range, a number that cannot be shown
inline constexpr int kOutOfMemory = 7;      // no room for the receive buffer
inline constexpr int kDivisionByZero = 11;  // never raised: the program never divides
inline constexpr int kDeviceTimeout = 24;   // a required modem input line stayed off
inline constexpr int kInternalError =
    51;  // the kernel refused to measure or read the image (EBADF, EINVAL, EFAULT)
inline constexpr int kBadFileNumber = 52;  // a serial channel used while not open
inline constexpr int kFileNotFound = 53;   // the image no longer exists
inline constexpr int kAlreadyOpen =
    55;  // the channel or the port is already open, or held elsewhere
inline constexpr int kDeviceIoError =
    57;  // a line error, the serial device lost, a general image failure
inline constexpr int kBadFileName = 64;   // a malformed device string, a wildcard in the image path
inline constexpr int kTooManyFiles = 67;  // too many open files
inline constexpr int kDeviceUnavailable =
    68;                                     // the serial port or the image's device does not exist
inline constexpr int kBufferOverflow = 69;  // received bytes lost: the buffer was full
inline constexpr int kPermissionDenied = 70;  // the image is locked or busy
inline constexpr int kDiskNotReady = 71;      // the medium holding the image is gone
inline constexpr int kDiskMediaError = 72;    // a read error of the medium holding the image
inline constexpr int kPathAccessError =
    75;  // the image cannot be opened (permission, not a regular file)
inline constexpr int kPathNotFound = 76;  // a directory on the image's path does not exist

struct Meaning {
  int code;
  std::string_view text;
};

inline constexpr std::array kMeanings{
    Meaning{kIllegalCall, "illegal function call"},
    Meaning{kOverflow, "overflow"},
    Meaning{kOutOfMemory, "out of memory"},
    Meaning{kDivisionByZero, "division by zero"},
    Meaning{kDeviceTimeout, "device timeout"},
    Meaning{kInternalError, "internal error"},
    Meaning{kBadFileNumber, "bad file number"},
    Meaning{kFileNotFound, "file not found"},
    Meaning{kAlreadyOpen, "file already open"},
    Meaning{kDeviceIoError, "device I/O error"},
    Meaning{kBadFileName, "bad file name"},
    Meaning{kTooManyFiles, "too many files"},
    Meaning{kDeviceUnavailable, "device unavailable"},
    Meaning{kBufferOverflow, "communication buffer overflow"},
    Meaning{kPermissionDenied, "permission denied"},
    Meaning{kDiskNotReady, "disk not ready"},
    Meaning{kDiskMediaError, "disk media error"},
    Meaning{kPathAccessError, "path/file access error"},
    Meaning{kPathNotFound, "path not found"},
};

// The meaning of a failure code, or an empty text for a code the program never raises.
constexpr std::string_view MeaningOf(int code) {
  for (const Meaning& meaning : kMeanings) {
    if (meaning.code == code) return meaning.text;
  }
  return {};
}

}  // namespace failure
}  // namespace ospush7
