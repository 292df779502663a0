#include "console/key_decoder.h"

#include "base/cp437.h"

namespace ospush7 {
namespace {

constexpr char kEscape = 0x1B;
constexpr Key kNoCharacter{Key::Kind::kCharacter, 0};

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

KeyDecoder::KeyDecoder(std::size_t typed_ahead_bytes) : typed_ahead_bytes_(typed_ahead_bytes) {}

void KeyDecoder::Feed(std::string_view bytes, TimePoint now) {
  if (bytes.empty()) return;
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  buffer_.append(bytes);
  last_arrival_ = now;
}

std::optional<Key> KeyDecoder::Next(TimePoint now) {
  if (!HasBytes()) return std::nullopt;
  Unit unit = Measure(head_);
  if (!unit.complete) {
    if (now < last_arrival_ + kLoneEscWait) return std::nullopt;
    // Nothing more came: what is there is one key, Esc when it is the ESC alone.
    unit.key =
        unit.length == 1 && buffer_[head_] == kEscape ? Key{Key::Kind::kEsc, 27} : kNoCharacter;
  }
  head_ += unit.length;
  consumed_ += unit.length;
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  return unit.key;
}

std::optional<TimePoint> KeyDecoder::Deadline() const {
  if (!HasBytes() || Measure(head_).complete) return std::nullopt;
  return last_arrival_ + kLoneEscWait;
}

void KeyDecoder::Discard() {
  consumed_ += buffer_.size() - head_;
  buffer_.clear();
  head_ = 0;
}

KeyDecoder::Unit KeyDecoder::Measure(std::size_t at) const {
  const auto byte = static_cast<unsigned char>(buffer_[at]);
  switch (byte) {
    case kEscape: {
      if (at + 1 == buffer_.size()) return {false, 1, {}};
      const char next = buffer_[at + 1];
      if (next == '[' || next == 'O') return MeasureSequence(at);
      // Alt+key: ESC and the key after it are one key of value 0. A sequence after the ESC
      // (Alt+arrow on some terminals) belongs to it; a further ESC on its own does not start one.
      Unit rest{true, 1, {}};
      if (next == kEscape) {
        if (at + 2 == buffer_.size()) {
          rest = {false, 1, {}};
        } else if (buffer_[at + 2] == '[' || buffer_[at + 2] == 'O') {
          rest = MeasureSequence(at + 1);
        }
      } else if (static_cast<unsigned char>(next) >= 0x80) {
        rest = MeasureUtf8(at + 1);
      }
      return {rest.complete, 1 + rest.length, kNoCharacter};
    }
    case '\r':
      return {true, 1, {Key::Kind::kEnter, 13}};
    case '\n':
      // Typed in canonical mode before the program took the terminal: the Enter became LF.
      if (consumed_ + (at - head_) < typed_ahead_bytes_) return {true, 1, {Key::Kind::kEnter, 13}};
      return {true, 1, {Key::Kind::kCharacter, 10}};
    case 0x08:
    case 0x7F:
      return {true, 1, {Key::Kind::kBackspace, 8}};
    default:
      if (byte < 0x80) return {true, 1, {Key::Kind::kCharacter, byte}};
      return MeasureUtf8(at);
  }
}

// ESC [ or ESC O, parameter and intermediate bytes (0x20-0x3F), a final byte (0x40-0x7E). A byte
// that cannot continue the sequence ends it early; that byte starts the next key.
KeyDecoder::Unit KeyDecoder::MeasureSequence(std::size_t at) const {
  std::size_t end = at + 2;
  while (end < buffer_.size()) {
    const auto byte = static_cast<unsigned char>(buffer_[end]);
    if (byte >= 0x20 && byte <= 0x3F) {
      ++end;
      continue;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
      const std::size_t length = end + 1 - at;
      const bool left = length == 3 && byte == 'D';
      return {true, length, left ? Key{Key::Kind::kLeft, 0} : kNoCharacter};
    }
    return {true, end - at, kNoCharacter};
  }
  return {false, end - at, {}};
}

// One UTF-8 character, or one key of value 0 for each maximal invalid part (as a decoder would
// give one replacement character for it).
KeyDecoder::Unit KeyDecoder::MeasureUtf8(std::size_t at) const {
  const auto lead = static_cast<unsigned char>(buffer_[at]);
  std::size_t length = 0;
  char32_t character = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {true, 1, kNoCharacter};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i == buffer_.size()) return {false, i, {}};
    const auto byte = static_cast<unsigned char>(buffer_[at + i]);
    const bool fits = i == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
    if (!fits) return {true, i, kNoCharacter};
    character = (character << 6) | (byte & 0x3F);
  }
  const std::optional<std::uint8_t> code = cp437::CodeOf(character);
  return {true, length, {Key::Kind::kCharacter, code.value_or(0)}};
}

}  // namespace ospush7
