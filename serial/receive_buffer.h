#pragma once

#include <array>
#include <cstdint>

namespace ospush7 {

// The channel's 256-byte ring of received bytes: a count of bytes waiting and a read index.
class ReceiveBuffer {
 public:
  static constexpr int kCapacity = 256;

  int Count() const { return count_; }
  bool Full() const { return count_ == kCapacity; }

  // Stores at (read index + count) modulo 256; false, and the byte is lost, when full.
  bool Store(std::uint8_t byte) {
    if (Full()) return false;
    bytes_[(read_index_ + count_) % kCapacity] = byte;
    ++count_;
    return true;
  }

  // The oldest byte; only with Count() > 0.
  std::uint8_t Take() {
    const std::uint8_t byte = bytes_[read_index_];
    read_index_ = (read_index_ + 1) % kCapacity;
    --count_;
    return byte;
  }

 private:
  std::array<std::uint8_t, kCapacity> bytes_{};
  int count_ = 0;
  int read_index_ = 0;
};

}  // namespace ospush7
