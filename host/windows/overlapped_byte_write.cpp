#include "host/windows/overlapped_byte_write.h"

#include <array>

namespace ospush7 {

OverlappedByteWrite::OverlappedByteWrite(HANDLE port)
    : port_(port), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  made_ = event_.Valid() ? ERROR_SUCCESS : GetLastError();
}

OverlappedByteWrite::~OverlappedByteWrite() {
  if (state_ == State::kPending) Cancel();
}

DWORD OverlappedByteWrite::Start(std::uint8_t byte) {
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.Get();
  byte_ = byte;
  DWORD written = 0;
  if (WriteFile(port_, &byte_, 1, &written, &overlapped_)) {
    state_ = written == 1 ? State::kWent : State::kIdle;
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) {
    state_ = State::kIdle;
    return error;
  }
  state_ = State::kPending;
  return ERROR_SUCCESS;
}

OverlappedByteWrite::Wake OverlappedByteWrite::Wait(DWORD milliseconds, HANDLE other,
                                                    DWORD& error) {
  error = ERROR_SUCCESS;
  const std::array<HANDLE, 2> events{event_.Get(), other};
  const DWORD count = other != nullptr ? 2 : 1;
  // The write's event comes first: a write that ended as other was set is reported as ended.
  const DWORD woken = WaitForMultipleObjects(count, events.data(), FALSE, milliseconds);
  if (woken == WAIT_TIMEOUT) return Wake::kTimedOut;
  if (woken == WAIT_OBJECT_0 + 1) return Wake::kOther;
  if (woken == WAIT_OBJECT_0) {
    error = Finish(FALSE);
    return Wake::kCompleted;
  }
  // The wait itself failed: the write may still be under way, so it is ended here.
  error = GetLastError();
  const DWORD cancel_error = Cancel();
  if (error == ERROR_SUCCESS) error = cancel_error;
  return Wake::kCompleted;
}

DWORD OverlappedByteWrite::Cancel() {
  if (state_ != State::kPending) return ERROR_SUCCESS;
  // Fails when the write has ended meanwhile; the result below says how.
  CancelIoEx(port_, &overlapped_);
  const DWORD error = Finish(TRUE);
  return error == ERROR_OPERATION_ABORTED ? ERROR_SUCCESS : error;
}

bool OverlappedByteWrite::Take() {
  if (state_ != State::kWent) return false;
  state_ = State::kIdle;
  return true;
}

DWORD OverlappedByteWrite::Finish(BOOL wait) {
  DWORD written = 0;
  const BOOL ended = GetOverlappedResult(port_, &overlapped_, &written, wait);
  const DWORD error = ended ? ERROR_SUCCESS : GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return ERROR_SUCCESS;  // still pending (only when not waiting)
  // A write that failed or was cancelled may still report the byte it took.
  state_ = written == 1 ? State::kWent : State::kIdle;
  return error;
}

}  // namespace ospush7
