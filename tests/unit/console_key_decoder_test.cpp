/*
 * Feeds byte strings to a KeyDecoder at chosen times and compares the keys that come out. No real
 * clock is read: each Feed and Next is handed a time derived from kT0, so the wait for an
 * unfinished sequence is checked to the millisecond. The table test feeds all its bytes at once
 * and drains them long after any deadline. The later tests drive one decoder step by step, since
 * split sequences, the typed-ahead count and Discard depend on what it keeps between calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;

constexpr TimePoint kT0 = TimePoint(std::chrono::hours(1));

Key Char(std::uint8_t code) {
  return {Key::Kind::kCharacter, code};
}
const Key kEnter{Key::Kind::kEnter, 13};
const Key kBackspace{Key::Kind::kBackspace, 8};
const Key kLeft{Key::Kind::kLeft, 0};
const Key kEsc{Key::Kind::kEsc, 27};
// Equal to the key of a NUL byte, so a test expecting kZero cannot tell an unrecognised sequence
// from a typed NUL.
const Key kZero = Char(0);

std::string Describe(const Key& key) {
  return std::to_string(static_cast<int>(key.kind)) + ":" + std::to_string(key.code);
}

// Every key the bytes give once no more bytes come.
std::vector<Key> DecodeAll(KeyDecoder& decoder, TimePoint later = kT0 + 1s) {
  // The default time lies well past the 50 ms wait, so a sequence cut off at the end comes out as
  // a key instead of ending the loop while bytes remain.
  std::vector<Key> keys;
  while (std::optional<Key> key = decoder.Next(later)) keys.push_back(*key);
  return keys;
}

std::vector<Key> Decode(std::string_view bytes, std::size_t typed_ahead = 0) {
  KeyDecoder decoder(typed_ahead);
  decoder.Feed(bytes, kT0);
  return DecodeAll(decoder);
}

void ExpectKeys(const std::vector<Key>& actual, const std::vector<Key>& expected) {
  // A size mismatch returns here, so the loop below never indexes past the end of expected.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i], expected[i]) << "key " << i << ": " << Describe(actual[i]);
  }
}

TEST(KeyDecoderTest, Table) {
  struct Case {
    const char* name;
    // A std::string can hold a NUL byte, but the case that has one must pass its length, 4,
    // because construction from a bare literal stops at the first zero.
    std::string bytes;
    std::vector<Key> keys;
  };
  // A trailing q or x shows where a sequence ends: it must come out as a key of its own and not be
  // swallowed.
  const std::vector<Case> cases = {
      {"CR is Enter", "\r", {kEnter}},
      {"DEL and BS are Backspace", "\x7f\b", {kBackspace, kBackspace}},
      {"letters", "Yn 1", {Char('Y'), Char('n'), Char(' '), Char('1')}},
      {"Ctrl+C, Tab, Ctrl+J, NUL are characters",
       std::string("\x03\t\n\0", 4),
       {Char(3), Char(9), Char(10), Char(0)}},
      {"ESC [ D is Left", "\x1b[D", {kLeft}},
      {"ESC O D is Left", "\x1bOD", {kLeft}},
      {"ESC [ A is 0", "\x1b[A", {kZero}},
      {"CSI with parameters is one 0", "\x1b[1;5D\x1b[15~x", {kZero, kZero, Char('x')}},
      {"SS3 x is 0", "\x1bOP", {kZero}},
      {"Alt+x is 0", "\x1bx", {kZero}},
      {"Alt+ü is one 0", "\x1b\xc3\xbcq", {kZero, Char('q')}},
      {"ESC ESC [ A (Alt+Up) is one 0", "\x1b\x1b[Aq", {kZero, Char('q')}},
      {"a control byte ends a sequence", "\x1b[1\rq", {kZero, kEnter, Char('q')}},
      {"UTF-8 ü is 0x81", "\xc3\xbc", {Char(0x81)}},
      {"UTF-8 É ß ░ ☺ are their codes",
       "\xc3\x89\xc3\x9f\xe2\x96\x91\xe2\x98\xba",
       {Char(0x90), Char(0xE1), Char(0xB0), Char(0x01)}},
      {"no-break space is 0xFF", "\xc2\xa0", {Char(0xFF)}},
      {"unmapped UTF-8 (euro, emoji) is 0", "\xe2\x82\xac\xf0\x9f\x98\x80", {kZero, kZero}},
      {"a lone continuation byte is 0", "\x80q", {kZero, Char('q')}},
      {"an overlong form is 0 per byte", "\xc0\xaf", {kZero, kZero}},
      {"a cut sequence is one 0, the next byte a key", "\xe2\x96q", {kZero, Char('q')}},
      {"a surrogate is 0 per part", "\xed\xa0\x80", {kZero, kZero, kZero}},
      {"0xFF is 0", "\xff", {kZero}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectKeys(Decode(c.bytes), c.keys);
  }
}

TEST(KeyDecoderTest, LoneEscWaitsForTheDeadline) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", kT0);
  EXPECT_FALSE(decoder.Next(kT0).has_value());
  ASSERT_TRUE(decoder.Deadline().has_value());
  EXPECT_EQ(*decoder.Deadline(), kT0 + 50ms);
  // The limit is inclusive: at 49 ms the ESC may still begin a sequence, at 50 ms it is the Esc
  // key.
  EXPECT_FALSE(decoder.Next(kT0 + 49ms).has_value());
  EXPECT_EQ(decoder.Next(kT0 + 50ms), kEsc);
  EXPECT_FALSE(decoder.Deadline().has_value());
  EXPECT_FALSE(decoder.HasBytes());
}

TEST(KeyDecoderTest, ASequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", kT0);
  EXPECT_FALSE(decoder.Next(kT0 + 10ms).has_value());
  decoder.Feed("[", kT0 + 10ms);
  EXPECT_FALSE(decoder.Next(kT0 + 20ms).has_value());
  EXPECT_EQ(*decoder.Deadline(), kT0 + 60ms);  // counted from the latest byte
  decoder.Feed("D", kT0 + 20ms);
  // The final byte completes the sequence, so the key is there at once, without any wait.
  EXPECT_EQ(decoder.Next(kT0 + 20ms), kLeft);

  decoder.Feed("\xc3", kT0 + 30ms);
  EXPECT_FALSE(decoder.Next(kT0 + 30ms).has_value());
  decoder.Feed("\xbc", kT0 + 31ms);
  EXPECT_EQ(decoder.Next(kT0 + 31ms), Char(0x81));
}

TEST(KeyDecoderTest, AnUnfinishedSequenceIsOneZeroKeyAfterTheWait) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1;", kT0);
  EXPECT_FALSE(decoder.Next(kT0 + 49ms).has_value());
  // Unlike a lone ESC, which becomes kEsc, all four bytes together give a single zero key.
  EXPECT_EQ(decoder.Next(kT0 + 50ms), kZero);
  EXPECT_FALSE(decoder.HasBytes());
}

TEST(KeyDecoderTest, EscThenAKeyLaterAreTwoKeys) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", kT0);
  // The ESC is already taken as a key when x arrives; fed together, the two would be one zero key,
  // as for Alt+x in the table.
  EXPECT_EQ(decoder.Next(kT0 + 60ms), kEsc);
  decoder.Feed("x", kT0 + 70ms);
  EXPECT_EQ(decoder.Next(kT0 + 70ms), Char('x'));
}

TEST(KeyDecoderTest, LineFeedIsEnterOnlyInTheTypedAheadBytes) {
  // "Y\n" was typed before the program took the terminal; the later "\n" is Ctrl+J.
  KeyDecoder decoder(2);
  decoder.Feed("Y", kT0);
  decoder.Feed("\n\n", kT0);
  // The count runs on across feeds: Y uses the first of the two, the first line feed the second.
  ExpectKeys(DecodeAll(decoder), {Char('Y'), kEnter, Char(10)});
  ExpectKeys(Decode("a\nb\n", 4), {Char('a'), kEnter, Char('b'), kEnter});
  ExpectKeys(Decode("a\nb\n", 3), {Char('a'), kEnter, Char('b'), Char(10)});
}

TEST(KeyDecoderTest, TypedAheadCountSurvivesDiscardedBytes) {
  KeyDecoder decoder(3);
  decoder.Feed("ab", kT0);
  // The two discarded bytes still use up two of the three typed-ahead places, so just the first
  // line feed below is Enter.
  decoder.Discard();
  EXPECT_FALSE(decoder.HasBytes());
  EXPECT_FALSE(decoder.Next(kT0).has_value());
  decoder.Feed("\n\n", kT0);
  ExpectKeys(DecodeAll(decoder), {kEnter, Char(10)});
}

TEST(KeyDecoderTest, DiscardDropsAnUndecidedEscape) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[", kT0);
  decoder.Discard();
  EXPECT_FALSE(decoder.Deadline().has_value());
  decoder.Feed("D", kT0 + 1s);
  // With the pending ESC [ gone, D is a plain letter and not the end of a Left sequence.
  EXPECT_EQ(decoder.Next(kT0 + 1s), Char('D'));
}

}  // namespace
}  // namespace ospush7
