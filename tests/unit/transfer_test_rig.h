#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/program_end.h"
#include "console/console.h"
#include "console/screen_grid.h"
#include "dialogue/run_dialogue.h"
#include "invocation/invocation.h"
#include "ports/event_log.h"
#include "serial/sent_bytes.h"
#include "serial/update_mode_request.h"
#include "tests/doubles/fake_break_request.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_image_files.h"
#include "tests/doubles/fake_serial_ports.h"
#include "tests/doubles/fake_sound.h"
#include "tests/doubles/fake_terminal.h"
#include "tests/screen_texts.h"
#include "transfer/image_channel.h"
#include "transfer/transfer_image.h"

namespace ospush7::transfer_test {

using namespace screen_texts;  // NOLINT(google-build-using-namespace)

using testing::FakeBreakRequest;
using testing::FakeClock;
using testing::FakeTerminal;

// How a call ended: "returned", "finished", "failed", "usage", "break" or "failure C at P".
inline std::string EndingOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ProgramEnded& end) {
    return EndReasonName(end.reason);
  } catch (const FailureRaised& failure) {
    return "failure " + std::to_string(failure.code) +
           (failure.position ? " at " + std::to_string(*failure.position) : "");
  }
  return "returned";
}

// Image files that tell when an opened file is closed (the image channel lets go of it).
class WatchedImageFiles final : public ImageFiles {
 public:
  explicit WatchedImageFiles(ImageFiles& inner) : inner_(inner) {}

  std::function<void()> on_close;

  std::variant<std::unique_ptr<ImageFile>, OpenError> Open(BytesView path) override {
    auto opened = inner_.Open(path);
    if (auto* file = std::get_if<std::unique_ptr<ImageFile>>(&opened)) {
      return std::make_unique<WatchedFile>(std::move(*file), on_close);
    }
    return opened;
  }

 private:
  class WatchedFile final : public ImageFile {
   public:
    WatchedFile(std::unique_ptr<ImageFile> inner, std::function<void()>& on_close)
        : inner_(std::move(inner)), on_close_(on_close) {}
    ~WatchedFile() override {
      if (on_close_) on_close_();
    }
    std::variant<std::size_t, Errno> ReadAt(std::uint64_t offset,
                                            std::span<std::uint8_t> buffer) override {
      return inner_->ReadAt(offset, buffer);
    }
    std::variant<std::int64_t, Errno> Length() override { return inner_->Length(); }

   private:
    std::unique_ptr<ImageFile> inner_;
    std::function<void()>& on_close_;
  };

  ImageFiles& inner_;
};

// Everything the dialogue and the transfer work with, over test doubles; the console and the
// image channel are made by Start, so a test can script first.
struct DownloadRig {
  FakeClock clock;
  FakeBreakRequest break_request;
  FakeTerminal terminal{&clock, &break_request};
  FakeSerialPorts ports;
  FakeImageFiles images;
  WatchedImageFiles watched_images{images};
  FakeSound sound{clock};
  NoEventLog log;
  SentBytes sent;
  std::optional<Console> console;
  std::optional<ImageChannel> image;
  float progress_row = -1;

  Console& Start(ScreenSize size = {}) {
    console.emplace(terminal, clock, break_request, size, GlyphMode::kUtf8);
    image.emplace(watched_images);
    return *console;
  }

  const ScreenGrid& Screen() const { return console->Screen(); }

  // The dialogue with the keys typed ahead ("\r" is Enter).
  std::string Dialogue(std::string_view keys, Bytes port_argument = "2 ") {
    if (!console) Start();
    terminal.QueueInput(keys);
    const Invocation invocation{std::move(port_argument), "OS.IMG"};
    return EndingOf([&] {
      RunDialogue(*console, ports, invocation, BuildUpdateModeRequest(), progress_row, log);
    });
  }

  TransferContext Context() { return {*console, ports, *image, sound, clock, sent}; }

  // The transfer of the image at path, from where the dialogue left the screen.
  std::string Transfer(Bytes path = "OS.IMG") {
    TransferContext context = Context();
    return EndingOf([&] { TransferImage(context, path, progress_row); });
  }

  // The dialogue, and the transfer when the dialogue hands over.
  std::string Download(std::string_view keys, Bytes image_bytes, Bytes path = "OS.IMG") {
    images.AddFile(path, std::move(image_bytes));
    const std::string dialogue = Dialogue(keys);
    return dialogue == "returned" ? Transfer(path) : dialogue;
  }

  // The image bytes that reached the port, each write checked to be one byte; the update-mode
  // request, when it went first, is left out.
  Bytes ImageBytesSent() const {
    Bytes sent;
    for (std::size_t i = 0; i < ports.writes.size(); ++i) {
      if (i == 0 && ports.writes[0] == kRequest) continue;
      EXPECT_EQ(ports.writes[i].size(), 1u) << "write " << i;
      sent += ports.writes[i];
    }
    return sent;
  }
};

// A grid row without its trailing blanks.
inline std::string Trimmed(const ScreenGrid& grid, int row) {
  std::string text = grid.RowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The whole screen, rows without trailing blanks, against the expected rows (padded with empty
// rows to H).
inline void ExpectGrid(const ScreenGrid& grid, std::vector<std::string> expected) {
  expected.resize(static_cast<std::size_t>(grid.Size().rows));
  for (int row = 1; row <= grid.Size().rows; ++row) {
    EXPECT_EQ(Trimmed(grid, row), expected[static_cast<std::size_t>(row - 1)]) << "row " << row;
  }
}

}  // namespace ospush7::transfer_test
