#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/clock.h"

namespace ospush7 {

// One key as InputText sees it.
struct Key {
  enum class Kind {
    kCharacter,  // adds `code` to the entry; 0 for keys that give no character code
    kEnter,
    kBackspace,
    kLeft,
    kEsc,
  };
  Kind kind = Kind::kCharacter;
  std::uint8_t code = 0;
  bool operator==(const Key&) const = default;
};

// Turns the bytes a terminal sends into keys. Pure: bytes and the time they arrived go in, keys
// come out. CR is Enter; DEL and BS are Backspace; ESC alone (nothing within kLoneEscWait) is
// Esc; ESC [ D and ESC O D are Left; every other escape sequence and Alt+key is one key of value
// 0; UTF-8 becomes its code page 437 code, or 0; every other byte is a key of that code. The first
// `typed_ahead_bytes` bytes were typed in canonical mode, so their LF is Enter.
class KeyDecoder {
 public:
  static constexpr Duration kLoneEscWait = std::chrono::milliseconds(50);

  explicit KeyDecoder(std::size_t typed_ahead_bytes = 0);

  void Feed(std::string_view bytes, TimePoint now);
  // The next whole key, if there is one by `now`.
  std::optional<Key> Next(TimePoint now);
  // When the bytes waiting begin a key that is not yet decided (a lone ESC, an unfinished
  // sequence): the time at which it is decided without further bytes.
  std::optional<TimePoint> Deadline() const;
  bool HasBytes() const { return head_ < buffer_.size(); }
  // Throws away every byte waiting.
  void Discard();

 private:
  struct Unit {
    bool complete;
    std::size_t length;  // complete: bytes of the key; else bytes present so far
    Key key;             // of a complete unit
  };
  Unit Measure(std::size_t at) const;
  Unit MeasureSequence(std::size_t at) const;  // ESC [ ... or ESC O ...
  Unit MeasureUtf8(std::size_t at) const;

  std::string buffer_;
  std::size_t head_ = 0;
  std::uint64_t consumed_ = 0;  // bytes decoded before head_
  std::size_t typed_ahead_bytes_;
  TimePoint last_arrival_{};
};

}  // namespace ospush7
