/*
 * Computes a SHA-256 digest incrementally, holding at most one unfinished block of input between
 * calls. Update cuts the data into 64-byte blocks and Compress folds each into the eight state
 * words, in order, so how the input is split does not change the result. Final pads and finishes a
 * copy of the object, and HexDigest renders that result as lowercase hex.
 */
#pragma once

// SHA-256 (FIPS 180-4), fed in pieces of any size.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ospush7::q7rsim {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  void Update(std::string_view data) {
    length_ += data.size();
    std::size_t at = 0;
    if (held_ > 0) {
      while (held_ < block_.size() && at < data.size()) block_[held_++] = Byte(data[at++]);
      // The piece ran out before the block was full; its bytes wait for the next call.
      if (held_ < block_.size()) return;
      Compress(block_.data());
      held_ = 0;
    }
    // Whole blocks are compressed straight from the caller's data; only the remainder, under 64
    // bytes, is copied into block_.
    for (; data.size() - at >= block_.size(); at += block_.size()) {
      Compress(reinterpret_cast<const std::uint8_t*>(data.data() + at));
    }
    while (at < data.size()) block_[held_++] = Byte(data[at++]);
  }

  // The digest of everything fed so far; the object can go on taking data afterwards.
  Digest Final() const {
    Sha256 copy = *this;
    // Taken before padding, because the Update calls below add to the copy's length_ too.
    const std::uint64_t bit_length = length_ * 8;
    // With 3 bytes held, 0x80 and 52 zeros reach 56, and the 8 length bytes complete the block.
    // With 60 held, 0x80 and three zeros complete one block, and 56 more zeros start another. The
    // explicit length 1 keeps the zero byte, which a plain C string would drop.
    copy.Update(std::string_view("\x80", 1));
    while (copy.held_ != 56) copy.Update(std::string_view("\0", 1));
    std::string tail(8, '\0');
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<char>(bit_length >> (56 - 8 * i));
    copy.Update(tail);
    Digest digest{};
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j)
        digest[4 * i + j] = static_cast<std::uint8_t>(copy.h_[i] >> (24 - 8 * j));
    }
    return digest;
  }

  std::string HexDigest() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : Final()) {
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
    return text;
  }

 private:
  static std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

  void Compress(const std::uint8_t* block) {
    static constexpr std::array<std::uint32_t, 64> kRound = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint8_t* word = block + 4 * i;
      // Big-endian whatever the host's byte order; widening first keeps the shift by 24 out of
      // signed int.
      w[i] = std::uint32_t{word[0]} << 24 | std::uint32_t{word[1]} << 16 |
             std::uint32_t{word[2]} << 8 | std::uint32_t{word[3]};
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 =
          std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = h_;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
      const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choice + kRound[i] + w[i];
      const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const std::uint32_t t2 = s0 + majority;
      // The right side is built in full from the old v before it is assigned.
      v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) h_[i] += v[i];
  }

  std::array<std::uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  // Bytes waiting in block_, below 64 between calls; what lies beyond them is stale.
  std::size_t held_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace ospush7::q7rsim
