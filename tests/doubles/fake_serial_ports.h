#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_ports.h"

namespace ospush7 {

// Channel 1 as the modules see it: records what is opened, written and closed, serves the bytes
// a test puts into its receive buffer, and fails where a test says so.
class FakeSerialPorts final : public SerialPorts {
 public:
  // Scripted behaviour.
  std::optional<int> open_failure;   // PortOpen ends the program with this code
  std::optional<int> pending_error;  // latched: the next PortRead reports it (57 or 69)
  // PortWrite number fail_write_number (0-based) ends the program with write_failure (the
  // device went away: 57), nothing of it sent.
  std::optional<int> write_failure;
  std::size_t fail_write_number = 0;
  std::deque<char> receive_buffer;  // bytes waiting, oldest first
  // Called after each write, e.g. to let more bytes "arrive" from the CPU.
  std::function<void(FakeSerialPorts&)> after_write;
  // Told of every operation ("open", "write", "close"), to check the order against other doubles.
  std::function<void(std::string_view)> on_event;

  // What happened.
  std::string opened_device;
  int open_calls = 0;
  bool is_open = false;
  std::vector<std::string> writes;            // one entry per PortWrite
  std::vector<std::string> waiting_at_write;  // the receive buffer as each write began
  int pending_calls = 0;
  int read_calls = 0;
  int close_calls = 0;
  std::string port_in_words = "COM1 is /dev/ttyUSB0";  // what PortInWords says of the open port

  void Receive(std::string_view bytes) {
    receive_buffer.insert(receive_buffer.end(), bytes.begin(), bytes.end());
  }
  std::string Waiting() const { return {receive_buffer.begin(), receive_buffer.end()}; }
  std::string Written() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  void PortOpen(BytesView device, int channel, ProgramPosition at) override {
    ++open_calls;
    Tell("open");
    EXPECT_EQ(channel, 1);
    if (open_failure) ReportFailure(*open_failure, at);
    if (is_open) ReportFailure(55, at);
    opened_device = std::string(device);
    is_open = true;
  }

  void PortWrite(int channel, BytesView bytes, ProgramPosition at) override {
    EXPECT_EQ(channel, 1);
    if (!is_open) ReportFailure(52, at);
    const std::size_t number = write_calls_++;
    if (write_failure && number == fail_write_number) ReportFailure(*write_failure, at);
    waiting_at_write.push_back(Waiting());
    writes.emplace_back(bytes);
    Tell("write");
    if (after_write) after_write(*this);
  }

  std::int32_t PortPending(int channel, ProgramPosition at) override {
    EXPECT_EQ(channel, 1);
    if (!is_open) ReportFailure(52, at);
    ++pending_calls;
    return static_cast<std::int32_t>(receive_buffer.size());
  }

  Bytes PortRead(int channel, int count, ProgramPosition at) override {
    EXPECT_EQ(channel, 1);
    if (!is_open) ReportFailure(52, at);
    ++read_calls;
    Bytes taken;
    for (int i = 0; i < count; ++i) {
      if (pending_error) {
        const int code = *pending_error;
        pending_error.reset();
        ReportFailure(code, at);
      }
      if (receive_buffer.empty()) {
        // The real channel would wait for ever here.
        ADD_FAILURE() << "PortRead with no byte waiting";
        return taken;
      }
      taken += receive_buffer.front();
      receive_buffer.pop_front();
    }
    return taken;
  }

  std::string PortInWords(int channel) const override {
    return is_open && channel == 1 ? port_in_words : std::string();
  }

  void PortClose(int channel) override {
    EXPECT_EQ(channel, 1);
    if (!is_open) return;
    ++close_calls;
    is_open = false;
    receive_buffer.clear();
    pending_error.reset();
    Tell("close");
  }

 private:
  std::size_t write_calls_ = 0;

  void Tell(std::string_view what) {
    if (on_event) on_event(what);
  }
};

}  // namespace ospush7
