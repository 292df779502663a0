#pragma once

#include <windows.h>

#include <cstdint>

#include "host/windows/owned_handle.h"

namespace ospush7 {

// One byte at a time written to a handle opened with FILE_FLAG_OVERLAPPED: its OVERLAPPED, its
// own event and the byte stay here while the driver may still use them. The driver's count is
// the only word on whether the byte went, so a write that may still be queued is never started
// again, and one given up on is cancelled and then waited for. The port handle outlives this.
class OverlappedByteWrite {
 public:
  enum class State {
    kIdle,     // none under way (none started, or the driver took none)
    kPending,  // the driver has it and has not said yet
    kWent,     // the driver took the byte; Take() reports it once
  };
  // How a wait ended.
  enum class Wake { kCompleted, kOther, kTimedOut };

  explicit OverlappedByteWrite(HANDLE port);
  ~OverlappedByteWrite();  // cancels a write still pending, and waits for it
  OverlappedByteWrite(const OverlappedByteWrite&) = delete;
  OverlappedByteWrite& operator=(const OverlappedByteWrite&) = delete;

  // ERROR_SUCCESS once the event was made; the other calls need it.
  DWORD Made() const { return made_; }
  State Now() const { return state_; }

  // Hands byte to the driver (none may be pending): ERROR_SUCCESS, the state then kWent,
  // kPending or kIdle, or the driver's error.
  DWORD Start(std::uint8_t byte);
  // Waits up to milliseconds for the pending write to end, or for other (an event; may be null)
  // to be set. On kCompleted the state is kWent or kIdle, or error holds the write's failure.
  Wake Wait(DWORD milliseconds, HANDLE other, DWORD& error);
  // Cancels the pending write and waits until the driver says how it ended: the byte may still
  // have gone (kWent). ERROR_SUCCESS, or the driver's error other than the cancel's own.
  DWORD Cancel();
  // Whether the byte went; the state is kIdle after it.
  bool Take();

 private:
  // The pending write has ended: what the driver says.
  DWORD Finish(BOOL wait);

  HANDLE port_;
  OwnedHandle event_;
  DWORD made_;
  OVERLAPPED overlapped_{};
  std::uint8_t byte_ = 0;
  State state_ = State::kIdle;
};

}  // namespace ospush7
