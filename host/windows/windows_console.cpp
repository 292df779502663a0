#include "host/windows/windows_console.h"

#include <algorithm>
#include <chrono>

#include "host/windows/console_break.h"
#include "host/windows/key_events.h"

namespace ospush7 {
namespace {

constexpr WORD kLightGreyOnBlack = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

HANDLE OpenConsoleFile(const wchar_t* name) {
  const HANDLE handle =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

ScreenSize WindowSize(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  return ScreenSizeFromReported(info.srWindow.Right - info.srWindow.Left + 1,
                                info.srWindow.Bottom - info.srWindow.Top + 1);
}

}  // namespace

std::unique_ptr<WindowsConsole> WindowsConsole::Open(Handles handles) {
  // The console itself, not standard input and output: output cannot be redirected.
  const HANDLE input = OpenConsoleFile(L"CONIN$");
  const HANDLE output = OpenConsoleFile(L"CONOUT$");
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (input == nullptr || output == nullptr || !GetConsoleMode(input, &mode) ||
      !GetConsoleScreenBufferInfo(output, &info)) {
    if (input != nullptr) CloseHandle(input);
    if (output != nullptr) CloseHandle(output);
    return nullptr;
  }
  const ScreenSize size = WindowSize(info);
  const COORD origin{info.srWindow.Left, info.srWindow.Top};
  return std::unique_ptr<WindowsConsole>(new WindowsConsole(input, output, origin, size, handles));
}

WindowsConsole::WindowsConsole(HANDLE input, HANDLE output, COORD origin, ScreenSize size,
                               Handles handles)
    : input_(input), output_(output), handles_(handles), origin_(origin), size_(size) {}

WindowsConsole::~WindowsConsole() {
  Restore();
  CloseHandle(input_);
  CloseHandle(output_);
}

bool WindowsConsole::TakeOver() {
  if (!GetConsoleMode(input_, &original_input_mode_)) return false;
  GetConsoleCursorInfo(output_, &original_cursor_);
  // Ctrl+C stays a control event (the break request); no line editing, no echo, no mouse, and
  // no quick-edit selection, which would stop the program's output while it lasts.
  // Size changes arrive as input events (ENABLE_WINDOW_INPUT).
  if (!SetConsoleMode(input_,
                      ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS)) {
    return false;
  }
  taken_ = true;
  handles_.crash_guard.SetConsole(input_, original_input_mode_, output_, original_cursor_);
  return true;
}

void WindowsConsole::Restore() {
  if (!taken_) return;
  taken_ = false;
  handles_.crash_guard.SetConsole(nullptr, 0, nullptr, {});
  SetConsoleMode(input_, original_input_mode_);
  if (original_cursor_.dwSize != 0) SetConsoleCursorInfo(output_, &original_cursor_);
}

void WindowsConsole::Start() {
  CONSOLE_CURSOR_INFO cursor = original_cursor_;
  if (cursor.dwSize == 0) cursor.dwSize = 25;
  cursor.bVisible = FALSE;
  SetConsoleCursorInfo(output_, &cursor);
  // The window is the grid from its top left cell: text already there (the command typed, the
  // prompt's row) is blanked, so nothing of it stays beside the program's screen.
  // Row by row: a buffer wider than the window keeps its cells beside the window.
  DWORD written = 0;
  bool taken = true;
  for (int row = 0; row < size_.rows; ++row) {
    const COORD at{origin_.X, static_cast<SHORT>(origin_.Y + row)};
    taken &= FillConsoleOutputCharacterW(output_, L' ', size_.columns, at, &written) != FALSE;
    taken &= FillConsoleOutputAttribute(output_, kLightGreyOnBlack, size_.columns, at, &written) !=
             FALSE;
  }
  SetConsoleCursorPosition(output_, origin_);
  if (!taken) Refused();
}

void WindowsConsole::Present(const ScreenUpdate& update) {
  if (screen_lost_) FollowWindow();
  if (!Apply(writer_.Writes(update))) Refused();
}

void WindowsConsole::Finish(const ScreenUpdate& update, bool new_row) {
  if (screen_lost_) FollowWindow();
  Apply(writer_.FinalWrites(update, new_row));
}

bool WindowsConsole::Apply(const CellWrites& writes) {
  for (const CellBlock& block : writes.blocks) {
    if (!WriteBlock(block)) return false;
  }
  PlaceCursor(writes);
  return true;
}

bool WindowsConsole::WriteBlock(const CellBlock& block) {
  block_cells_.resize(block.cells.size());
  for (std::size_t i = 0; i < block.cells.size(); ++i) {
    block_cells_[i].Char.UnicodeChar = static_cast<WCHAR>(block.cells[i]);
    block_cells_[i].Attributes = kLightGreyOnBlack;
  }
  const auto left = static_cast<SHORT>(origin_.X + block.column);
  const auto top = static_cast<SHORT>(origin_.Y + block.row);
  SMALL_RECT region{left, top, static_cast<SHORT>(left + block.width - 1),
                    static_cast<SHORT>(top + block.height - 1)};
  const COORD shape{static_cast<SHORT>(block.width), static_cast<SHORT>(block.height)};
  return WriteConsoleOutputW(output_, block_cells_.data(), shape, COORD{0, 0}, &region) != FALSE;
}

void WindowsConsole::PlaceCursor(const CellWrites& writes) {
  if (writes.cursor) {
    const COORD at{static_cast<SHORT>(origin_.X + writes.cursor->column),
                   static_cast<SHORT>(origin_.Y + writes.cursor->row)};
    SetConsoleCursorPosition(output_, at);
  }
  if (writes.cursor_visible) {
    CONSOLE_CURSOR_INFO cursor = original_cursor_;
    if (cursor.dwSize == 0) cursor.dwSize = 25;
    cursor.bVisible = *writes.cursor_visible ? TRUE : FALSE;
    SetConsoleCursorInfo(output_, &cursor);
  }
}

void WindowsConsole::Refused() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info)) {
    // The console is there but refused the cells (its buffer was made smaller than the window
    // was): everything is drawn again where the window is now.
    screen_lost_ = true;
    return;
  }
  // The console is gone: nothing can be shown any more, and the program ends at its next check.
  handles_.breaks.Raise();
}

void WindowsConsole::FollowWindow() {
  screen_lost_ = false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // The grid keeps its size; it is drawn again at the window's place, clipped to the buffer.
  if (GetConsoleScreenBufferInfo(output_, &info)) {
    origin_ = COORD{info.srWindow.Left, info.srWindow.Top};
  }
  writer_.DrawAllNext();
}

DWORD WindowsConsole::WaitMilliseconds(std::optional<TimePoint> deadline) const {
  if (!deadline) return INFINITE;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
}

bool WindowsConsole::TakeWaitingKeys(std::string& out) {
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting)) return false;
    if (waiting == 0) return true;
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!PeekConsoleInputW(input_, records, 64, &count)) return false;
    DWORD take = 0;
    bool escape = false;
    while (take < count && !escape) {
      const INPUT_RECORD& record = records[take++];
      if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) screen_lost_ = true;
      if (record.EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      const ConsoleKeyEvent event{key.bKeyDown != FALSE, key.wRepeatCount, key.wVirtualKeyCode,
                                  static_cast<char16_t>(key.uChar.UnicodeChar),
                                  key.dwControlKeyState};
      escape = AppendKeyBytes(event, out) == KeyBytes::kEscape;
    }
    DWORD read = 0;
    if (take > 0 && !ReadConsoleInputW(input_, records, take, &read)) return false;
    if (escape) {
      // The Escape key reaches the decoder on its own; what follows waits for its decision.
      escape_delivered_ = true;
      return true;
    }
  }
}

TerminalIo::ReadResult WindowsConsole::Read(std::string& out, std::optional<TimePoint> deadline) {
  if (escape_delivered_) {
    escape_delivered_ = false;
    if (deadline) {
      // The decoder waits to see whether anything follows the ESC; nothing is read before its
      // deadline, so a key typed right after Escape stays a key of its own.
      if (handles_.breaks.Pending()) return ReadResult::kBreak;
      if (WaitForSingleObject(handles_.breaks.Event(), WaitMilliseconds(deadline)) ==
          WAIT_OBJECT_0) {
        return ReadResult::kBreak;
      }
      return ReadResult::kTimeout;
    }
  }
  for (;;) {
    // Keys already waiting come before a break request made with them.
    const std::size_t before = out.size();
    if (!TakeWaitingKeys(out)) break;
    if (out.size() > before) return ReadResult::kData;
    // A break first: with one pending the console draws nothing before it ends the program.
    if (handles_.breaks.Pending()) return ReadResult::kBreak;
    if (screen_lost_) return ReadResult::kScreenLost;
    const HANDLE handles[] = {handles_.breaks.Event(), input_};
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, WaitMilliseconds(deadline));
    if (woken == WAIT_TIMEOUT) return ReadResult::kTimeout;
    if (woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1) break;
  }
  // The console is gone: that counts as a break request.
  handles_.breaks.Raise();
  return ReadResult::kClosed;
}

void WindowsConsole::DiscardInput() {
  FlushConsoleInputBuffer(input_);
  escape_delivered_ = false;
}

}  // namespace ospush7
