// The one-byte overlapped write against a named pipe that holds one byte: a write that finds no
// room stays pending until the reader takes a byte, as a serial port's does until the line has
// room.

#include "host/windows/overlapped_byte_write.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/windows/owned_handle.h"

namespace ospush7 {
namespace {

using State = OverlappedByteWrite::State;
using Wake = OverlappedByteWrite::Wake;

// Long enough never to end a wait that is meant to end otherwise.
constexpr DWORD kNoLimit = 30'000;

class OverlappedByteWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    const std::wstring name = L"\\\\.\\pipe\\ospush7-byte-write-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++count);
    writer_ =
        OwnedHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0, nullptr));
    ASSERT_TRUE(writer_.Valid()) << GetLastError();
    reader_ =
        OwnedHandle(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader_.Valid()) << GetLastError();
  }

  // Writes 1, 2, 3, ... until a byte finds no room: the bytes that went.
  std::vector<std::uint8_t> FillUntilPending(OverlappedByteWrite& write) {
    std::vector<std::uint8_t> went;
    for (std::uint8_t byte = 1; byte < 100; ++byte) {
      EXPECT_EQ(write.Start(byte), static_cast<DWORD>(ERROR_SUCCESS));
      if (write.Now() == State::kPending) return went;
      EXPECT_TRUE(write.Take());
      went.push_back(byte);
    }
    ADD_FAILURE() << "the pipe never filled";
    return went;
  }

  DWORD Waiting() const {
    DWORD waiting = 0;
    EXPECT_TRUE(PeekNamedPipe(reader_.Get(), nullptr, 0, nullptr, &waiting, nullptr));
    return waiting;
  }

  // What the pipe holds, taken.
  std::vector<std::uint8_t> ReadWaiting() {
    std::vector<std::uint8_t> bytes(Waiting());
    DWORD read = 0;
    if (!bytes.empty()) {
      EXPECT_TRUE(
          ReadFile(reader_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr));
    }
    bytes.resize(read);
    return bytes;
  }

  std::vector<std::uint8_t> ReadOne() {
    std::vector<std::uint8_t> bytes(1);
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(reader_.Get(), bytes.data(), 1, &read, nullptr));
    bytes.resize(read);
    return bytes;
  }

  // Waits until the pipe holds a byte again: the pending write has gone. (Sleeps that wine can end
  // for the write's completion, which it delivers to the writing thread.)
  void UntilTheByteIsIn() {
    for (int i = 0; i < 30'000 && Waiting() == 0; ++i) SleepEx(1, TRUE);
    ASSERT_GT(Waiting(), 0u);
  }

  OwnedHandle writer_;
  OwnedHandle reader_;
};

TEST_F(OverlappedByteWriteTest, AByteWithoutRoomWaitsAndGoesOnceTheReaderMakesRoom) {
  OverlappedByteWrite write(writer_.Get());
  ASSERT_EQ(write.Made(), static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<std::uint8_t> sent = FillUntilPending(write);
  ASSERT_FALSE(sent.empty());
  DWORD error = ~0u;
  EXPECT_EQ(write.Wait(0, nullptr, error), Wake::kTimedOut);
  EXPECT_EQ(write.Now(), State::kPending);
  EXPECT_FALSE(write.Take());

  std::vector<std::uint8_t> received = ReadWaiting();
  EXPECT_EQ(write.Wait(kNoLimit, nullptr, error), Wake::kCompleted);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(write.Take());
  EXPECT_FALSE(write.Take());
  sent.push_back(static_cast<std::uint8_t>(sent.size() + 1));
  const std::vector<std::uint8_t> rest = ReadWaiting();
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_EQ(received, sent);
}

TEST_F(OverlappedByteWriteTest, ACancelledByteThatFoundNoRoomIsNotSent) {
  OverlappedByteWrite write(writer_.Get());
  std::vector<std::uint8_t> sent = FillUntilPending(write);
  EXPECT_EQ(write.Cancel(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(write.Now(), State::kIdle);
  EXPECT_FALSE(write.Take());
  EXPECT_EQ(ReadWaiting(), sent);
  // The next byte is a write of its own.
  EXPECT_EQ(write.Start(0xEE), static_cast<DWORD>(ERROR_SUCCESS));
  if (write.Now() == State::kPending) {
    DWORD error = ~0u;
    EXPECT_EQ(write.Wait(kNoLimit, nullptr, error), Wake::kCompleted);
  }
  EXPECT_TRUE(write.Take());
  EXPECT_EQ(ReadWaiting(), std::vector<std::uint8_t>{0xEE});
}

TEST_F(OverlappedByteWriteTest, ACancelledByteThatWentMeanwhileCountsAsSent) {
  OverlappedByteWrite write(writer_.Get());
  std::vector<std::uint8_t> sent = FillUntilPending(write);
  std::vector<std::uint8_t> received = ReadOne();
  UntilTheByteIsIn();
  EXPECT_EQ(write.Cancel(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(write.Take());
  sent.push_back(static_cast<std::uint8_t>(sent.size() + 1));
  const std::vector<std::uint8_t> rest = ReadWaiting();
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_EQ(received, sent);
}

TEST_F(OverlappedByteWriteTest, AnotherEventEndsTheWaitAndTheEndCancelsTheWrite) {
  const OwnedHandle other(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  std::vector<std::uint8_t> sent;
  {
    OverlappedByteWrite write(writer_.Get());
    sent = FillUntilPending(write);
    DWORD error = ~0u;
    EXPECT_EQ(write.Wait(kNoLimit, other.Get(), error), Wake::kOther);
    EXPECT_EQ(write.Now(), State::kPending);
  }
  // Destroyed with its byte pending: the byte does not follow once there is room.
  EXPECT_EQ(ReadWaiting(), sent);
  Sleep(50);
  EXPECT_EQ(Waiting(), 0u);
}

}  // namespace
}  // namespace ospush7
