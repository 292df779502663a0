#include "tools/q7r-sim/simulator.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace ospush7::q7rsim {

void Simulator::Run() {
  std::vector<char> buffer(1 << 16);
  while (!done_) {
    const Clock::time_point now = Clock::now();
    LookForAnOpen(now, buffer);
    if (done_) break;
    Wait wait = NextWait(now);
    const Waited waited = WaitFor(wait, now);
    if (waited == Waited::kFailed) break;
    if (waited == Waited::kInterrupted) continue;
    TakeEvents(wait.fds, buffer);
    MoveTheLine(buffer);
  }
  FinishRun(buffer);
}

// Without the slave watch, an open shows in the open watch (one event for each open, kept until
// taken, however late the simulator looks), or on a slave given with --device only on the
// master: written to (and perhaps closed again) since the last look, or no longer hung up.
void Simulator::LookForAnOpen(Clock::time_point now, std::vector<char>& buffer) {
  if (!line_.pty_master || open_ || line_.slave_watch.Valid()) return;
  if (line_.open_watch.Valid()) {
    // One event at a time: a second open waits for the end of the first one's run.
    alignas(inotify_event) char event[sizeof(inotify_event)];  // a watch on a file: no name
    if (read(line_.open_watch.Get(), event, sizeof event) > 0) MarkOpened(now);
    return;
  }
  pollfd probe{line_.fd.Get(), POLLIN, 0};
  if (poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN)) {
    // Written and perhaps gone again between two looks: it was open.
    MarkOpened(now);
    ReadLine(buffer);
  } else if (!(probe.revents & POLLHUP)) {
    MarkOpened(now);
  }
}

Simulator::Wait Simulator::NextWait(Clock::time_point now) const {
  Wait wait;
  wait.fds.push_back({end_signal_, POLLIN, 0});
  if (commands_live_) wait.fds.push_back({STDIN_FILENO, POLLIN, 0});
  if (line_.slave_watch.Valid()) wait.fds.push_back({line_.slave_watch.Get(), POLLIN, 0});
  const bool may_send = open_ && now >= send_from_;
  const bool want_send = pace_ ? pace_->Pending() > 0 : sent_ < outgoing_.size();
  // Paced, a byte is written only when it is due; POLLOUT is asked for once one could not be.
  const bool wait_writable = pace_ ? send_blocked_ : want_send;
  if (open_ || line_.slave_watch.Valid()) {
    wait.fds.push_back({line_.fd.Get(),
                        static_cast<short>(POLLIN | (may_send && wait_writable ? POLLOUT : 0)), 0});
  }
  if (!open_ && !line_.slave_watch.Valid()) {
    wait.wake = now + kOpenCheckInterval;
  } else if (want_send && !may_send && open_) {
    wait.wake = send_from_;
  }
  if (pace_) {
    const auto wake_by = [&wait](Clock::time_point at) {
      if (!wait.wake || at < *wait.wake) wait.wake = at;
    };
    if (const auto received = pace_->NextReceivedAt()) wake_by(*received);
    if (const auto send = pace_->NextSendAt(); send && open_ && !send_blocked_) {
      wake_by(std::max(*send, send_from_));
    }
    if (GateDue()) wake_by(next_window_);
  }
  return wait;
}

Simulator::Waited Simulator::WaitFor(Wait& wait, Clock::time_point now) {
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (wait.wake) {
    const auto left = std::max(Clock::duration::zero(), *wait.wake - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timeout_ptr = &timeout;
  }
  if (ppoll(wait.fds.data(), wait.fds.size(), timeout_ptr, nullptr) >= 0) return Waited::kEvents;
  if (errno == EINTR) return Waited::kInterrupted;
  Complain(ErrnoText("ppoll"));
  return Waited::kFailed;
}

void Simulator::TakeEvents(const std::vector<pollfd>& fds, std::vector<char>& buffer) {
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    if (p.fd == end_signal_) done_ = true;
    if (p.fd == STDIN_FILENO) ReadCommands();
    if (p.fd == line_.slave_watch.Get()) WatchSlave(buffer);
    if (p.fd == line_.fd.Get()) {
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) ReadLine(buffer);
      if (!done_ && (p.revents & POLLOUT)) send_blocked_ = false;
      if (!done_ && !pace_ && (p.revents & POLLOUT)) Send();
    }
  }
}

// Paced, the received bytes are taken and one answer byte may go, and a window may open for
// the program's output; unpaced, the queued answers go once they may.
void Simulator::MoveTheLine(std::vector<char>& buffer) {
  if (pace_) {
    if (!done_) PaceLine();
    if (!done_ && GateDue() && Clock::now() >= next_window_) OpenWindow(buffer);
  } else if (!done_ && open_ && Clock::now() >= send_from_ && sent_ < outgoing_.size()) {
    Send();
  }
}

void Simulator::FinishRun(std::vector<char>& buffer) {
  ReadLine(buffer);
  if (pace_) TakeReceived(pace_->ReceiveAll());
  HoldSender(false);
  cpu_.Finish();
  NoteImageProgress();
}

}  // namespace ospush7::q7rsim
