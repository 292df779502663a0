#pragma once

namespace ospush7::serial_failure {

// The failure codes of the serial channel.
inline constexpr int kBadCount = 5;          // PortRead of a negative count
inline constexpr int kNoMemory = 7;          // no room for the receive buffer
inline constexpr int kInputLineOff = 24;     // a required input line stayed off
inline constexpr int kNotOpen = 52;          // the channel is not open
inline constexpr int kAlreadyOpen = 55;      // the channel or the port is already open
inline constexpr int kLineError = 57;        // an overrun or framing error on a received byte
inline constexpr int kDeviceError = 57;      // the device went away while a byte was written
inline constexpr int kBadDeviceString = 64;  // the device string is malformed
inline constexpr int kNoSuchPort = 68;       // the port does not exist on this machine
inline constexpr int kBufferOverflow = 69;   // a byte arrived while the buffer was full

}  // namespace ospush7::serial_failure
