#pragma once

// The Q7R CPU's side of the serial line, without any I/O: takes what the program sends, tells the
// update-mode request from image bytes, hashes and counts the image, and says which answer bytes
// are due.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/q7r-sim/sha256.h"

namespace ospush7::q7rsim {

inline constexpr std::string_view kUpdateModeRequest{"\x01\x7C\x00\x00\x00\x00\x50\x00\x0D", 9};
inline constexpr char kXoff = 0x13;
inline constexpr char kNoise = 0x55;

// N bytes of the CPU's start-up text (a repeated sign-on line); never an XOFF.
inline std::string BannerBytes(std::uint64_t count) {
  static constexpr std::string_view kSignOn = "Q7R boot monitor 1.0 ready\r\n";
  std::string banner;
  banner.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) banner += kSignOn[i % kSignOn.size()];
  return banner;
}

// Answers the CPU gives on its own while the image comes in; 0 switches one off.
struct AnswerPlan {
  std::uint64_t xoff_every = 0;   // after every N image bytes ...
  std::uint64_t xoff_run = 1;     // ... this many XOFF bytes
  std::uint64_t noise_every = 0;  // after every N image bytes one noise byte
};

class CpuSide {
 public:
  using ImageSink = std::function<void(std::string_view)>;

  explicit CpuSide(AnswerPlan plan, ImageSink sink = {}) : plan_(plan), sink_(std::move(sink)) {}

  // Takes bytes as they arrived; returns the answer bytes now due.
  std::string Receive(std::string_view data) {
    if (!start_decided_) {
      const std::size_t take = std::min(data.size(), kUpdateModeRequest.size() - start_.size());
      start_.append(data.substr(0, take));
      data.remove_prefix(take);
      if (start_ == kUpdateModeRequest) {
        request_seen_ = true;
        start_decided_ = true;
        start_.clear();
      } else if (kUpdateModeRequest.substr(0, start_.size()) != start_) {
        // Not the request: what was held back is the head of the image.
        start_decided_ = true;
        std::string head = std::move(start_);
        start_.clear();
        std::string answers = TakeImage(head);
        return answers + TakeImage(data);
      } else {
        return {};  // still a prefix of the request: wait for more
      }
    }
    return TakeImage(data);
  }

  // The line is done: a started request that never completed was image after all.
  void Finish() {
    if (!start_decided_) {
      start_decided_ = true;
      std::string head = std::move(start_);
      start_.clear();
      TakeImage(head);
    }
  }

  bool RequestSeen() const { return request_seen_; }
  std::uint64_t ImageBytes() const { return image_bytes_; }
  std::string ImageSha256() const { return hash_.HexDigest(); }

 private:
  std::string TakeImage(std::string_view data) {
    if (data.empty()) return {};
    hash_.Update(data);
    if (sink_) sink_(data);
    const std::uint64_t before = image_bytes_;
    image_bytes_ += data.size();
    std::string answers;
    // One answer per multiple of N crossed; with both kinds at one multiple, the XOFFs come first.
    const std::uint64_t xoffs = plan_.xoff_every ? Crossings(before, plan_.xoff_every) : 0;
    const std::uint64_t noises = plan_.noise_every ? Crossings(before, plan_.noise_every) : 0;
    if (xoffs > 0 || noises > 0) {
      for (std::uint64_t at = before + 1; at <= image_bytes_; ++at) {
        if (plan_.xoff_every && at % plan_.xoff_every == 0) answers.append(plan_.xoff_run, kXoff);
        if (plan_.noise_every && at % plan_.noise_every == 0) answers += kNoise;
      }
    }
    return answers;
  }

  std::uint64_t Crossings(std::uint64_t before, std::uint64_t every) const {
    return image_bytes_ / every - before / every;
  }

  AnswerPlan plan_;
  ImageSink sink_;
  bool start_decided_ = false;
  std::string start_;  // the first bytes, held while they may still be the request
  bool request_seen_ = false;
  std::uint64_t image_bytes_ = 0;
  Sha256 hash_;
};

// A command line on the simulator's standard input.
struct Command {
  enum class Kind { kBanner, kXoff, kNoise, kReport, kQuit, kInvalid };
  Kind kind = Kind::kInvalid;
  std::uint64_t count = 0;  // banner: bytes; xoff: XOFF bytes
};

// Reads a decimal count of at most max; false for anything else.
inline bool ParseCount(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return false;
  value = v;
  return true;
}

inline constexpr std::uint64_t kMaxAnswerRun = 1 << 20;  // bytes one command may queue

inline Command ParseCommand(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  const std::size_t gap = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, gap);
  std::string_view argument = gap == std::string_view::npos ? std::string_view{} : line.substr(gap);
  while (!argument.empty() && blank(argument.front())) argument.remove_prefix(1);

  Command command;
  if (word == "banner" || word == "xoff") {
    if (!ParseCount(argument, kMaxAnswerRun, command.count)) return {};
    command.kind = word == "banner" ? Command::Kind::kBanner : Command::Kind::kXoff;
  } else if (argument.empty()) {
    if (word == "noise") command.kind = Command::Kind::kNoise;
    if (word == "report") command.kind = Command::Kind::kReport;
    if (word == "quit") command.kind = Command::Kind::kQuit;
  }
  return command;
}

}  // namespace ospush7::q7rsim
