// Arbitrary terminal input through the key decoder and InputText's editing and first-item rule:
// the entry never exceeds 255 bytes, the cursor never leaves the grid, nothing crashes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/program_end.h"
#include "console/console.h"
#include "console/key_decoder.h"
#include "tests/doubles/fake_break_request.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_terminal.h"

namespace {

using namespace std::chrono_literals;

void CheckCursor(const ospush7::ScreenGrid& grid) {
  const ospush7::ScreenSize size = grid.Size();
  if (grid.Row() < 1 || grid.Row() > size.rows || grid.Column() < 1 ||
      grid.Column() > size.columns) {
    std::abort();
  }
}

// The decoder alone: bytes in chunks at advancing times; every key it gives is one of the kinds.
void DecodeInChunks(std::string_view input, std::size_t typed_ahead) {
  ospush7::KeyDecoder decoder(typed_ahead);
  ospush7::TimePoint now{};
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t chunk =
        std::min<std::size_t>(1 + static_cast<std::uint8_t>(input[at]) % 7, input.size() - at);
    decoder.Feed(input.substr(at, chunk), now);
    at += chunk;
    now += (input[at - 1] & 1) ? 60ms : 1ms;
    while (decoder.Next(now)) {
    }
  }
  now += 1s;
  while (decoder.Next(now)) {
  }
  if (decoder.HasBytes()) std::abort();  // every byte is decided once its deadline has passed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t typed_ahead = static_cast<std::uint8_t>(all[0]) % 8;
  const std::string_view input = all.substr(1);
  DecodeInChunks(input, typed_ahead);

  // Small screens reach the row starts and the bottom quickly.
  const ospush7::ScreenSize screen{1 + static_cast<std::uint8_t>(all[0]) % 12,
                                   1 + (static_cast<std::uint8_t>(all[0]) >> 4) % 5};
  ospush7::testing::FakeClock clock;
  ospush7::testing::FakeBreakRequest break_request;
  ospush7::testing::FakeTerminal terminal(&clock, &break_request);
  terminal.SetTypedAhead(input.substr(0, std::min(typed_ahead, input.size())));
  if (typed_ahead < input.size()) terminal.QueueInput(input.substr(typed_ahead));
  terminal.QueueInput("\r");
  ospush7::Console console(terminal, clock, break_request, screen, ospush7::GlyphMode::kUtf8);
  try {
    console.PrintText(all.substr(0, std::min<std::size_t>(size, 3)));
    for (int answer = 0; answer < 64; ++answer) {
      const ospush7::Bytes item = console.InputText();
      if (item.size() > 255) std::abort();
      CheckCursor(console.Screen());
    }
  } catch (const ospush7::ProgramEnded&) {
    // The script ran out: the terminal reads as gone, which ends the program as a break.
  }
  CheckCursor(console.Screen());
  return 0;
}
