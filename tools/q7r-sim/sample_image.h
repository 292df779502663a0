#pragma once

// Sample images for demos, tests and benchmarks: pseudo-random bytes from a seed, the same on
// every machine, with no 0x1A (so the whole file goes out). From 255 bytes on, the head holds
// every other byte value once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace ospush7::q7rsim {

inline constexpr char kEndOfImage = 0x1A;

class SampleImage {
 public:
  explicit SampleImage(std::uint64_t seed) : state_(seed) {
    // The head: all 255 values but 0x1A, shuffled.
    std::array<std::uint8_t, 255> head{};
    int n = 0;
    for (int v = 0; v < 256; ++v) {
      if (v != kEndOfImage) head[n++] = static_cast<std::uint8_t>(v);
    }
    for (int i = n - 1; i > 0; --i) {
      std::swap(head[i], head[Next() % static_cast<std::uint64_t>(i + 1)]);
    }
    head_.assign(head.begin(), head.end());
  }

  // The next count bytes of the image.
  std::string Take(std::size_t count) {
    std::string bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
      if (at_ < head_.size()) {
        bytes += head_[at_++];
        continue;
      }
      if (word_bytes_ == 0) {
        word_ = Next();
        word_bytes_ = 8;
      }
      const char b = static_cast<char>(word_ & 0xFF);
      word_ >>= 8;
      --word_bytes_;
      if (b != kEndOfImage) bytes += b;
    }
    return bytes;
  }

 private:
  // splitmix64
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
  std::string head_;
  std::size_t at_ = 0;
  std::uint64_t word_ = 0;  // random bytes not yet handed out, lowest first
  int word_bytes_ = 0;
};

}  // namespace ospush7::q7rsim
