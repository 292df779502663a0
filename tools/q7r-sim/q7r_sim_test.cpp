// Tests of the CPU simulator: its pure parts directly, and the running program on a real
// pseudo-terminal, driven from the slave side as ospush7 would drive it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/q7r-sim/cpu_side.h"
#include "tools/q7r-sim/line_rate.h"
#include "tools/q7r-sim/options.h"
#include "tools/q7r-sim/sample_image.h"
#include "tools/q7r-sim/sha256.h"
#include "tools/q7r-sim/user_text.h"

extern char** environ;

namespace ospush7::q7rsim {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string HashOf(std::string_view data) {
  Sha256 hash;
  hash.Update(data);
  return hash.HexDigest();
}

TEST(Q7rSimSha256Test, KnownVectors) {
  struct Case {
    std::string message;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(HashOf(c.message), c.digest);
  }
}

TEST(Q7rSimSha256Test, PiecesGiveTheSameDigestAsOneUpdate) {
  std::string message;
  for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 3);
  const std::string whole = HashOf(message);
  for (std::size_t split = 0; split <= message.size(); ++split) {
    SCOPED_TRACE(split);
    Sha256 hash;
    hash.Update(std::string_view(message).substr(0, split));
    hash.Update(std::string_view(message).substr(split));
    ASSERT_EQ(hash.HexDigest(), whole);
  }
  Sha256 bytewise;
  for (char c : message) bytewise.Update(std::string_view(&c, 1));
  EXPECT_EQ(bytewise.HexDigest(), whole);
}

const std::string kRequest(kUpdateModeRequest);

// Feeds the chunks in order and finishes the line.
struct Fed {
  bool request = false;
  std::string image;
  std::string answers;
};

Fed Feed(const std::vector<std::string>& chunks, AnswerPlan plan = {}) {
  Fed fed;
  CpuSide cpu(plan, [&fed](std::string_view bytes) { fed.image += bytes; });
  for (const std::string& chunk : chunks) fed.answers += cpu.Receive(chunk);
  cpu.Finish();
  fed.request = cpu.RequestSeen();
  EXPECT_EQ(cpu.ImageBytes(), fed.image.size());
  EXPECT_EQ(cpu.ImageSha256(), HashOf(fed.image));
  return fed;
}

std::vector<std::string> OneByteChunks(std::string_view data) {
  std::vector<std::string> chunks;
  for (char c : data) chunks.emplace_back(1, c);
  return chunks;
}

TEST(Q7rSimCpuSideTest, TellsTheRequestFromTheImage) {
  struct Case {
    std::string name;
    std::string sent;
    bool request;
    std::string image;
  };
  const std::string image = "\x01\x7C\x00\x1B image"s;
  const std::vector<Case> cases = {
      {"request then image", kRequest + "OS image", true, "OS image"},
      {"request alone", kRequest, true, ""},
      {"nothing", "", false, ""},
      {"image only", "OS image", false, "OS image"},
      {"image that starts like the request", image, false, image},
      {"image shorter than the request, a prefix of it", kRequest.substr(0, 5), false,
       kRequest.substr(0, 5)},
      {"request twice: the second is image", kRequest + kRequest, true, kRequest},
      {"request cut one byte short", kRequest.substr(0, 8) + "X", false,
       kRequest.substr(0, 8) + "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& chunks : {std::vector<std::string>{c.sent}, OneByteChunks(c.sent)}) {
      const Fed fed = Feed(chunks);
      EXPECT_EQ(fed.request, c.request);
      EXPECT_EQ(fed.image, c.image);
      EXPECT_EQ(fed.answers, "");
    }
  }
}

TEST(Q7rSimCpuSideTest, AnswersFollowImageBytesWhateverTheChunks) {
  // XOFF XOFF after every 3 image bytes, one noise byte after every 2; the request counts for
  // neither.
  const AnswerPlan plan{.xoff_every = 3, .xoff_run = 2, .noise_every = 2};
  const std::string sent = kRequest + "abcdefg";
  const std::string expected = "U\x13\x13U\x13\x13U";  // after bytes 2; 3; 4; 6 (XOFFs first)
  for (std::size_t split = 0; split <= sent.size(); ++split) {
    SCOPED_TRACE(split);
    const Fed fed = Feed({sent.substr(0, split), sent.substr(split)}, plan);
    EXPECT_EQ(fed.image, "abcdefg");
    EXPECT_EQ(fed.answers, expected);
  }
  EXPECT_EQ(Feed(OneByteChunks(sent), plan).answers, expected);
  EXPECT_EQ(Feed({sent}, {}).answers, "");
}

TEST(Q7rSimCpuSideTest, BannerHasTheLengthAskedAndNoXoff) {
  for (std::uint64_t n : {0u, 1u, 300u, 5000u}) {
    const std::string banner = BannerBytes(n);
    EXPECT_EQ(banner.size(), n);
    EXPECT_EQ(banner.find(kXoff), std::string::npos);
  }
  EXPECT_NE(kNoise, kXoff);
}

TEST(Q7rSimCommandTest, ReadsEachCommand) {
  struct Case {
    std::string line;
    Command::Kind kind;
    std::uint64_t count;
  };
  using K = Command::Kind;
  const std::vector<Case> cases = {
      {"banner 300", K::kBanner, 300},
      {"  banner\t7 \r", K::kBanner, 7},
      {"xoff 4", K::kXoff, 4},
      {"noise", K::kNoise, 0},
      {"report", K::kReport, 0},
      {"quit", K::kQuit, 0},
      {"banner", K::kInvalid, 0},
      {"banner x", K::kInvalid, 0},
      {"banner -1", K::kInvalid, 0},
      {"banner 99999999999", K::kInvalid, 0},
      {"noise 3", K::kInvalid, 0},
      {"QUIT", K::kInvalid, 0},
      {"", K::kInvalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Command command = ParseCommand(c.line);
    EXPECT_EQ(command.kind, c.kind);
    if (c.kind == K::kBanner || c.kind == K::kXoff) {
      EXPECT_EQ(command.count, c.count);
    }
  }
}

std::variant<Options, UsageError> Parse(std::vector<std::string_view> args) {
  return ParseOptions(args);
}

TEST(Q7rSimOptionsTest, ReadsTheCommandLine) {
  const auto parsed = Parse({"--device", "/dev/pts/9", "--link", "/tmp/com1", "--save", "img",
                             "--banner", "300", "--xoff-every", "100", "--xoff-run", "3",
                             "--noise-every", "7", "--timing", "--until-quit"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options& o = std::get<Options>(parsed);
  EXPECT_EQ(o.device, "/dev/pts/9");
  EXPECT_EQ(o.link, "/tmp/com1");
  EXPECT_EQ(o.save, "img");
  EXPECT_EQ(o.banner, 300u);
  EXPECT_EQ(o.plan.xoff_every, 100u);
  EXPECT_EQ(o.plan.xoff_run, 3u);
  EXPECT_EQ(o.plan.noise_every, 7u);
  EXPECT_TRUE(o.timing);
  EXPECT_TRUE(o.until_quit);

  const Options plain = std::get<Options>(Parse({"--xoff-every", "5"}));
  EXPECT_EQ(plain.plan.xoff_run, 1u);
  EXPECT_TRUE(plain.device.empty());

  const Options make = std::get<Options>(Parse({"--make-image", "f", "--size", "0"}));
  EXPECT_EQ(make.make_image, "f");
  EXPECT_EQ(make.size, 0u);
  EXPECT_EQ(make.seed, 1u);

  EXPECT_EQ(plain.line_baud, 0u) << "as fast as the pseudo-terminal goes unless asked";
  EXPECT_EQ(std::get<Options>(Parse({"--line-rate"})).line_baud, 9600u);
  EXPECT_TRUE(std::get<Options>(Parse({"--line-rate", "--help"})).help);
  EXPECT_TRUE(std::get<Options>(Parse({"--demo", "--version"})).version);
  EXPECT_TRUE(std::get<Options>(Parse({"--demo"})).demo);
}

TEST(Q7rSimOptionsTest, RefusesWhatItCannotUse) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"--banner"},
      {"--banner", "x"},
      {"--xoff-every", "0"},
      {"--xoff-run", "2"},
      {"--noise-every", "-1"},
      {"--device", ""},
      {"--frobnicate"},
      {"--make-image", "f"},
      {"--size", "10"},
      {"--seed", "1"},
      {"--banner", "2000000000"},
      {"--line-rate", "9600"},
      {"--demo", "--line-rate"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_TRUE(std::holds_alternative<UsageError>(Parse(args)));
  }
}

using TimePoint = LineRate::TimePoint;
using Duration = LineRate::Duration;
const Duration kByteTime = LineRate::ByteTime(9600);

TEST(Q7rSimLineRateTest, ACharacterOf8O1At9600BaudTakesElevenBitTimes) {
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(kByteTime).count(), 1'145'833);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(LineRate::ByteTime(115200)),
            95'486ns);
}

TEST(Q7rSimLineRateTest, ReceivesOneByteTimeApartAndHoldsTheSender) {
  LineRate line(kByteTime);
  const TimePoint t0{};
  EXPECT_FALSE(line.SenderHeld());
  line.Arrived("a", t0);
  EXPECT_FALSE(line.SenderHeld()) << "the next byte may wait behind the one on the line";
  line.Arrived("b", t0 + 1us);
  EXPECT_TRUE(line.SenderHeld());
  EXPECT_EQ(line.NextReceivedAt(), t0 + kByteTime);
  EXPECT_EQ(line.Received(t0 + kByteTime - 1ns), "");
  EXPECT_EQ(line.Received(t0 + kByteTime), "a");
  EXPECT_FALSE(line.SenderHeld());
  line.Arrived("c", t0 + kByteTime + 1us);
  // Looked at late: what the line carried meanwhile, and no more.
  EXPECT_EQ(line.Received(t0 + 3 * kByteTime - 1ns), "b");
  EXPECT_EQ(line.Received(t0 + 10 * kByteTime), "c");
  EXPECT_EQ(line.NextReceivedAt(), std::nullopt);

  // After a pause the next byte starts when it is handed over, not when the line went idle.
  const TimePoint later = t0 + 1s;
  line.Arrived("d", later);
  EXPECT_EQ(line.Received(later + kByteTime - 1ns), "");
  EXPECT_EQ(line.Received(later + kByteTime), "d");

  line.Arrived("ef", later + 2s);
  EXPECT_EQ(line.ReceiveAll(), "ef");
  EXPECT_FALSE(line.SenderHeld());
}

TEST(Q7rSimLineRateTest, ABurstHoldsTheSenderAndTheAnswersUntilTheLineHasCarriedIt) {
  // A pseudo-terminal took a burst before the simulator could hold the sender: it is received at
  // the line's pace, and answers wait while more is on the line than a sender could have put
  // there.
  LineRate line(kByteTime);
  const TimePoint t0{};
  line.Queue("xy", t0);
  line.Arrived("abcdef", t0);
  EXPECT_TRUE(line.SenderHeld());
  EXPECT_EQ(line.Received(t0 + kByteTime - 1ns), "");
  EXPECT_EQ(line.Due(t0), std::nullopt);
  // Two left on the line after the fourth byte: the answers go on from then.
  EXPECT_EQ(line.NextSendAt(), t0 + 4 * kByteTime);
  EXPECT_EQ(line.Received(t0 + 4 * kByteTime - 1ns), "abc");
  EXPECT_EQ(line.Due(t0 + 4 * kByteTime - 1ns), std::nullopt);
  EXPECT_EQ(line.Received(t0 + 4 * kByteTime), "d");
  ASSERT_EQ(line.Due(t0 + 4 * kByteTime), 'x');
  line.Sent(t0 + 4 * kByteTime);
  EXPECT_TRUE(line.SenderHeld());
  EXPECT_EQ(line.Received(t0 + 5 * kByteTime), "e");
  EXPECT_FALSE(line.SenderHeld());
  EXPECT_EQ(line.Due(t0 + 5 * kByteTime), 'y');
  EXPECT_EQ(line.AheadAtLastArrival(), 6u) << "the burst, as it came";
  line.Arrived("g", t0 + 5 * kByteTime);
  EXPECT_EQ(line.AheadAtLastArrival(), 2u) << "the last byte of the burst and the new one";
  EXPECT_EQ(line.Received(t0 + 7 * kByteTime), "fg");
}

TEST(Q7rSimLineRateTest, SendsOneByteAtATimeNeverFasterNorBunched) {
  LineRate line(kByteTime);
  const TimePoint t0{};
  EXPECT_EQ(line.Due(t0), std::nullopt);
  line.Queue("xyz", t0);
  ASSERT_EQ(line.Due(t0), 'x');
  line.Sent(t0);
  EXPECT_EQ(line.Due(t0 + kByteTime - 1ns), std::nullopt);
  ASSERT_EQ(line.Due(t0 + kByteTime), 'y');
  // Sent five byte times late: the next waits a full byte time from then, not from its slot.
  const TimePoint late = t0 + 6 * kByteTime;
  line.Sent(late);
  EXPECT_EQ(line.Due(late + kByteTime - 1ns), std::nullopt);
  EXPECT_EQ(line.Due(late + kByteTime), 'z');
  line.Sent(late + kByteTime);
  EXPECT_EQ(line.Pending(), 0u);
  EXPECT_EQ(line.NextSendAt(), std::nullopt);
  // An answer queued on an idle line goes at once.
  line.Queue("w", t0 + 1s);
  EXPECT_EQ(line.Due(t0 + 1s), 'w');
}

// A whole download in simulated time: a program that writes whenever the line lets it and,
// before each image byte, takes the XOFFs waiting and at most one other byte (as ospush7 does),
// against the CPU side answering through the paced line.
struct Exchange {
  std::vector<Duration> received_at;  // each image byte, when the CPU had it whole
  std::vector<Duration> answered_at;  // each answer byte, when it went out
  std::size_t most_waiting = 0;       // answer bytes waiting at the program, at most
};

Exchange Simulate(std::size_t image_bytes, AnswerPlan plan) {
  LineRate line(kByteTime);
  CpuSide cpu(plan);
  Exchange exchange;
  std::string waiting;  // answers that reached the program and were not taken yet
  std::size_t written = 0;
  const TimePoint t0{};
  // From one moment something falls due to the next, as the simulator's loop wakes.
  for (TimePoint now = t0; exchange.received_at.size() < image_bytes;) {
    while (written < image_bytes && !line.SenderHeld()) {
      while (!waiting.empty() && waiting.front() == kXoff) waiting.erase(0, 1);
      if (!waiting.empty()) waiting.erase(0, 1);
      line.Arrived("i", now);
      ++written;
    }
    const std::string received = line.Received(now);
    for (std::size_t i = 0; i < received.size(); ++i) exchange.received_at.push_back(now - t0);
    line.Queue(cpu.Receive(received), now);
    if (const std::optional<char> answer = line.Due(now)) {
      line.Sent(now);
      waiting += *answer;
      exchange.answered_at.push_back(now - t0);
      exchange.most_waiting = std::max(exchange.most_waiting, waiting.size());
    }
    std::optional<TimePoint> next = line.NextReceivedAt();
    if (const auto send = line.NextSendAt(); send && (!next || *send < *next)) next = send;
    if (!next) break;
    now = std::max(now, *next);
  }
  return exchange;
}

TEST(Q7rSimLineRateTest, DenseAnswersStayAtLinePaceAndNeverPileUpAtTheProgram) {
  struct Case {
    std::string name;
    AnswerPlan plan;
    std::size_t answers;  // sent while the image comes in
  };
  constexpr std::size_t kImage = 2000;
  // 40 XOFFs after every 7 bytes are more than the line carries: it is busy from the 7th on.
  constexpr std::size_t kSaturated = kImage - 7 + 1;
  const std::vector<Case> cases = {
      {"noise every 7", {.noise_every = 7}, kImage / 7},
      {"noise after every byte", {.noise_every = 1}, kImage},
      {"40 XOFF every 7", {.xoff_every = 7, .xoff_run = 40}, kSaturated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange exchange = Simulate(kImage, c.plan);
    ASSERT_EQ(exchange.received_at.size(), kImage);
    // The program is held to the line: byte k is whole (k + 1) byte times after the start.
    for (std::size_t k = 0; k < kImage; ++k) {
      ASSERT_EQ(exchange.received_at[k], kByteTime * static_cast<std::int64_t>(k + 1)) << k;
    }
    ASSERT_EQ(exchange.answered_at.size(), c.answers);
    for (std::size_t i = 1; i < exchange.answered_at.size(); ++i) {
      ASSERT_GE(exchange.answered_at[i] - exchange.answered_at[i - 1], kByteTime) << i;
    }
    // Interleaved with the image, not saved for its end.
    EXPECT_LT(exchange.answered_at.front(), exchange.received_at[10]);
    EXPECT_LE(exchange.most_waiting, 2u) << "a 9600-baud line cannot fill the 256-byte buffer";
  }
}

std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(Q7rSimUserTextTest, HintNamesTheLineToCopyAndEveryTextFitsEightyColumns) {
  const std::string hint = NextStepHint("/dev/pts/9", false);
  EXPECT_THAT(LinesOf(hint), ::testing::Contains("  OSPUSH7_COM1=/dev/pts/9 ospush7 1 OS.IMG"));
  EXPECT_THAT(hint, HasSubstr("ospush7-sim --make-image OS.IMG --size 4096"));
  // An instant line says how to get a paced one; a paced line says how fast it is.
  EXPECT_THAT(hint, HasSubstr("start ospush7-sim --line-rate for the pace"));
  const std::string paced = NextStepHint("/dev/pts/9", true);
  EXPECT_THAT(paced, HasSubstr("at the pace of a 9600-baud line"));
  EXPECT_THAT(paced, Not(HasSubstr("start ospush7-sim --line-rate")));
  const std::string version = VersionText(OSPUSH7_VERSION);
  for (std::string_view text : {std::string_view(hint), std::string_view(paced), kHelp, kUsage,
                                std::string_view(version)}) {
    for (const std::string& line : LinesOf(text)) {
      SCOPED_TRACE(line);
      EXPECT_LT(line.size(), 80u);
    }
  }
  // Every option the command line takes is in the help.
  for (const char* option :
       {"--device", "--link", "--save", "--banner", "--xoff-every", "--xoff-run", "--noise-every",
        "--line-rate", "--timing", "--until-quit", "--make-image", "--size", "--seed", "--demo",
        "--version"}) {
    EXPECT_THAT(std::string(kHelp), HasSubstr(option));
  }
}

TEST(Q7rSimSampleImageTest, IsRepeatableAndHoldsEveryValueButEndOfImage) {
  SampleImage a(7);
  const std::string image = a.Take(1 << 20);
  ASSERT_EQ(image.size(), 1u << 20);
  EXPECT_EQ(image.find(kEndOfImage), std::string::npos);
  const std::set<char> head(image.begin(), image.begin() + 255);
  EXPECT_EQ(head.size(), 255u);
  EXPECT_EQ(head.count(kEndOfImage), 0u);

  SampleImage b(7);
  std::string pieces;
  for (std::size_t n : {1u, 254u, 1u, 1000u}) pieces += b.Take(n);
  EXPECT_TRUE(pieces == image.substr(0, pieces.size()));
  EXPECT_FALSE(SampleImage(8).Take(1000) == image.substr(0, 1000));
}

// The simulator as a process, with pipes on its standard input and output.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    args.insert(args.begin(), Q7R_SIM_BINARY);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, Q7R_SIM_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    close(stdout_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  void Command(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseStdin() {
    close(stdin_);
    stdin_ = -1;
  }

  // The next line of standard output, or nullopt at its end or after the timeout.
  std::optional<std::string> Line(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const std::size_t end = output_.find('\n'); end != std::string::npos) {
        std::string line = output_.substr(0, end);
        output_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      const ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return {};
      output_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The report lines that end a run.
  std::vector<std::string> Report(int lines = 3) {
    std::vector<std::string> report;
    report.reserve(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i) report.push_back(Line().value_or("<none>"));
    return report;
  }

  std::optional<int> Wait(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  bool Running() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }
  void Signal(int number) { kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;
};

std::string SlavePath(SimProcess& sim) {
  const std::optional<std::string> line = sim.Line();
  if (!line || !line->starts_with("slave: ")) return "";
  return line->substr(7);
}

// Opens the slave as the program opens its serial port.
int OpenLikeTheProgram(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      FAIL() << "write: " << std::strerror(errno);
    }
  }
}

// What arrives on fd within the time given, up to want bytes.
std::string ReadFor(int fd, std::chrono::milliseconds time, std::size_t want = std::string::npos) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(Q7rSimRunTest, TakesAnImageAndAnswersAsTold) {
  SimProcess sim(
      {"--banner", "50", "--xoff-every", "1000", "--xoff-run", "2", "--noise-every", "3000"});
  const std::string path = SlavePath(sim);
  ASSERT_THAT(path, HasSubstr("/dev/pts/"));
  const int slave = OpenLikeTheProgram(path);
  ASSERT_GE(slave, 0);

  termios settings{};
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), B9600);
  EXPECT_EQ(cfgetispeed(&settings), B9600);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | ICRNL), 0u);

  // The program throws away what came before its open; the banner comes after that.
  tcflush(slave, TCIFLUSH);
  EXPECT_EQ(ReadFor(slave, 5s, 50), BannerBytes(50));

  const std::string image = SampleImage(3).Take(100000);
  WriteAll(slave, kRequest);
  for (std::size_t at = 0; at < image.size(); at += 4096) {
    WriteAll(slave, std::string_view(image).substr(at, 4096));
  }
  const std::string answers = ReadFor(slave, 5s, 233) + ReadFor(slave, 100ms);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), kXoff), 200);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), kNoise), 33);
  EXPECT_EQ(answers.size(), 233u);
  close(slave);

  EXPECT_THAT(sim.Report(),
              ElementsAre("request: yes", "bytes: 100000", "sha256: " + HashOf(image)));
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(Q7rSimRunTest, LineRateHoldsTheWriterToTheLineAndAnswersAsItGoes) {
  SimProcess sim({"--line-rate", "--noise-every", "5", "--timing"});
  const int slave = OpenLikeTheProgram(SlavePath(sim));
  ASSERT_GE(slave, 0);
  const std::string image = SampleImage(9).Take(600);
  std::string answers;
  std::size_t answers_before_last_write = 0;
  std::vector<std::chrono::steady_clock::time_point> written_at;
  for (std::size_t at = 0; at < image.size();) {
    // One byte per write as ospush7 does, with a little work between two (it draws its progress
    // line): unpaced, the 600 bytes go in a few tens of milliseconds.
    const ssize_t n = write(slave, image.data() + at, 1);
    if (n == 1) {
      ++at;
      written_at.push_back(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(20us);
    } else {
      ASSERT_EQ(errno, EAGAIN);
      pollfd p{slave, POLLOUT, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1) << "the line never took the next byte";
    }
    char chunk[256];
    const ssize_t got = read(slave, chunk, sizeof chunk);
    if (got > 0) answers.append(chunk, static_cast<std::size_t>(got));
    answers_before_last_write = answers.size();
  }
  answers += ReadFor(slave, 2s, 120 - answers.size());
  close(slave);

  // The line's pace: a character of 11 bits at 9600 baud takes 1.146 ms. A byte or two may slip
  // ahead before the simulator stops the writer again; they are received at the pace all the
  // same, and the writer is held until they are. Only a burst at the very end (the simulator
  // not scheduled while the writer's last bytes went) lets the writer finish early, by as many
  // bytes as the simulator reports ahead. A busy machine otherwise only makes it slower: loaded
  // beyond its cores, 500 bytes took over ten times the line's time. A writer held for ever
  // fails the wait above; how long each byte holds the writer is checked in the line's own time
  // by the LineRate tests.
  const std::vector<std::string> report = sim.Report(5);
  ASSERT_THAT(report, ElementsAre("request: no", "bytes: 600", "sha256: " + HashOf(image),
                                  StartsWith("seconds: "), StartsWith("ahead: ")));
  const std::size_t ahead = std::min<std::size_t>(std::stoul(report[4].substr(7)), 500);
  const double seconds = std::chrono::duration<double>(written_at[599] - written_at[99]).count();
  EXPECT_GT(seconds, 0.85 * static_cast<double>(500 - ahead) * 11 / 9600)
      << "faster than the line; " << ahead << " bytes ahead at the end";
  EXPECT_EQ(answers, std::string(120, kNoise));
  EXPECT_GT(answers_before_last_write, 100u) << "answers came with the image, not after it";
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(Q7rSimRunTest, LineRateSeesEachCloseAndReopen) {
  SimProcess sim({"--line-rate", "--until-quit"});
  const std::string path = SlavePath(sim);
  for (std::string_view part : {"ab", "cd"}) {
    const int slave = OpenLikeTheProgram(path);
    ASSERT_GE(slave, 0);
    WriteAll(slave, part);
    close(slave);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(sim.Running());
  sim.Signal(SIGTERM);
  EXPECT_THAT(sim.Report(), ElementsAre("request: no", "bytes: 4", "sha256: " + HashOf("abcd")));
  EXPECT_EQ(sim.Wait(), 0);

  // Without --until-quit the first close ends the run, and the bytes still on the line count.
  SimProcess once({"--line-rate"});
  const int slave = OpenLikeTheProgram(SlavePath(once));
  ASSERT_GE(slave, 0);
  WriteAll(slave, "xyz");
  close(slave);
  EXPECT_THAT(once.Report(), ElementsAre("request: no", "bytes: 3", "sha256: " + HashOf("xyz")));
  EXPECT_EQ(once.Wait(), 0);
}

TEST(Q7rSimRunTest, AloneRequestAndEmptyLine) {
  {
    SimProcess sim({});
    const int slave = OpenLikeTheProgram(SlavePath(sim));
    ASSERT_GE(slave, 0);
    WriteAll(slave, kRequest);
    close(slave);
    EXPECT_THAT(sim.Report(), ElementsAre("request: yes", "bytes: 0", "sha256: " + HashOf("")));
  }
  {
    SimProcess sim({"--timing"});
    const int slave = OpenLikeTheProgram(SlavePath(sim));
    ASSERT_GE(slave, 0);
    std::this_thread::sleep_for(50ms);
    close(slave);
    EXPECT_THAT(sim.Report(4), ElementsAre("request: no", "bytes: 0", "sha256: " + HashOf(""),
                                           "seconds: 0.000000"));
  }
}

TEST(Q7rSimRunTest, SavesALargeImageWhole) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("q7r-sim-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string saved = (dir / "saved.img").string();
  const std::string link = (dir / "COM1").string();
  {
    SimProcess sim({"--save", saved, "--link", link, "--timing"});
    const std::string path = SlavePath(sim);
    ASSERT_EQ(std::filesystem::read_symlink(link).string(), path);
    const int slave = OpenLikeTheProgram(link);
    ASSERT_GE(slave, 0);
    SampleImage source(11);
    Sha256 hash;
    const std::size_t total = (17u << 20) + 5;
    for (std::size_t at = 0; at < total; at += 1 << 16) {
      const std::string chunk = source.Take(std::min<std::size_t>(1 << 16, total - at));
      hash.Update(chunk);
      WriteAll(slave, chunk);
    }
    close(slave);
    const std::vector<std::string> report = sim.Report(4);
    EXPECT_THAT(report, ElementsAre("request: no", "bytes: " + std::to_string(total),
                                    "sha256: " + hash.HexDigest(), HasSubstr("seconds: ")));
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(std::filesystem::file_size(saved), total);
    std::ifstream in(saved, std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(HashOf(back), hash.HexDigest());
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link is removed at the end";
  }
  std::filesystem::remove_all(dir);
}

TEST(Q7rSimRunTest, ObeysCommandsOnItsInput) {
  SimProcess sim({});
  const int slave = OpenLikeTheProgram(SlavePath(sim));
  ASSERT_GE(slave, 0);
  sim.Command("banner 5");
  sim.Command("xoff 3");
  sim.Command("bogus");
  sim.Command("noise");
  EXPECT_EQ(ReadFor(slave, 5s, 9), BannerBytes(5) + "\x13\x13\x13" + "U");
  WriteAll(slave, "abc");
  std::this_thread::sleep_for(
      100ms);  // written to the slave, it takes a moment to reach the master
  sim.Command("report");
  EXPECT_THAT(sim.Report(), ElementsAre("request: no", "bytes: 3", "sha256: " + HashOf("abc")));
  EXPECT_EQ(sim.Wait(), 0);
  close(slave);
}

TEST(Q7rSimRunTest, EndsOnTermIgnoresQuitAndOutlivesAReopenWhenAsked) {
  SimProcess sim({"--until-quit"});
  const std::string path = SlavePath(sim);
  for (std::string_view part : {"ab", "cd"}) {
    const int slave = OpenLikeTheProgram(path);
    ASSERT_GE(slave, 0);
    WriteAll(slave, part);
    close(slave);
    std::this_thread::sleep_for(50ms);
  }
  sim.Signal(SIGQUIT);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(sim.Running());
  sim.Signal(SIGTERM);
  EXPECT_THAT(sim.Report(), ElementsAre("request: no", "bytes: 4", "sha256: " + HashOf("abcd")));
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(Q7rSimRunTest, PlaysOnAGivenPseudoTerminalSlave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string path = ptsname(master);
  SimProcess sim({"--device", path, "--banner", "4"});
  EXPECT_EQ(SlavePath(sim), path);
  EXPECT_EQ(ReadFor(master, 5s, 4), BannerBytes(4));
  WriteAll(master, kRequest + "xyz");
  std::this_thread::sleep_for(
      100ms);  // written to the master, it takes a moment to reach the slave
  sim.Command("quit");
  EXPECT_THAT(sim.Report(), ElementsAre("request: yes", "bytes: 3", "sha256: " + HashOf("xyz")));
  EXPECT_EQ(sim.Wait(), 0);
  close(master);
}

TEST(Q7rSimRunTest, RefusesDevicesThatAreNotPseudoTerminals) {
  // The machine's serial ports are refused by name before anything looks at them.
  for (const char* device : {"/dev/ttyS0", "/dev/null", "/no/such/device"}) {
    SCOPED_TRACE(device);
    SimProcess sim({"--device", device});
    EXPECT_EQ(sim.Line(), std::nullopt);
    EXPECT_EQ(sim.Wait(), 1);
  }
  SimProcess bad({"--xoff-every", "0"});
  EXPECT_EQ(bad.Wait(), 2);
}

// --version as GNU tools give it: name and version on the first line, status 0, also with other
// options on the line.
TEST(Q7rSimRunTest, VersionGoesToStandardOutput) {
  SimProcess sim({"--line-rate", "--version"});
  EXPECT_EQ(sim.Line(), std::optional<std::string>("ospush7-sim " OSPUSH7_VERSION));
  std::string rest;
  while (const std::optional<std::string> line = sim.Line(2s)) rest += *line + "\n";
  EXPECT_THAT(rest, HasSubstr("License MIT"));
  EXPECT_THAT(rest, HasSubstr("NO WARRANTY"));
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(Q7rSimRunTest, HelpGoesToStandardOutput) {
  SimProcess sim({"--line-rate", "--help"});
  EXPECT_THAT(sim.Line(), ::testing::Optional(HasSubstr("usage: ospush7-sim")));
  std::string rest;
  while (const std::optional<std::string> line = sim.Line(2s)) rest += *line + "\n";
  EXPECT_THAT(rest, HasSubstr("--line-rate"));
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(Q7rSimRunTest, WritesTheSampleImage) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("q7r-sim-sample-" + std::to_string(getpid())))
          .string();
  SimProcess sim({"--make-image", file, "--size", "70000", "--seed", "5"});
  EXPECT_EQ(sim.Wait(), 0);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 70000u);
  EXPECT_TRUE(bytes == SampleImage(5).Take(70000));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace ospush7::q7rsim
