#pragma once

// The simulator's command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tools/q7r-sim/cpu_side.h"

namespace ospush7::q7rsim {

inline constexpr std::string_view kUsage =
    "usage: ospush7-sim [--device PATH] [--link PATH] [--save FILE] [--banner N]\n"
    "                   [--xoff-every N [--xoff-run K]] [--noise-every N]\n"
    "                   [--line-rate] [--timing] [--until-quit]\n"
    "       ospush7-sim --make-image FILE --size N [--seed S]\n"
    "       ospush7-sim --demo | --help\n";

struct Options {
  std::string device;  // empty: a new pseudo-terminal pair
  std::string link;    // a symbolic link to make to the line's path
  std::string save;    // where the image bytes go
  std::uint64_t banner = 0;
  AnswerPlan plan;
  bool timing = false;      // report the seconds from the first image byte to the last
  bool until_quit = false;  // keep going when the program closes the line
  // Receive and answer at the pace of a serial line of this many baud (8-O-1); 0: as fast as
  // the pseudo-terminal goes.
  std::uint64_t line_baud = 0;  // --line-rate: 9600
  bool help = false;
  bool demo = false;
  // --make-image mode
  std::string make_image;
  std::uint64_t size = 0;
  std::uint64_t seed = 1;
};

struct UsageError {
  std::string message;
};

inline constexpr std::uint64_t kMaxImageSize = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kLineBaud = 9600;

inline std::variant<Options, UsageError> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  bool xoff_run_given = false;
  bool size_given = false;
  bool seed_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    const auto text = [&](std::string& into) -> std::optional<UsageError> {
      const auto v = value();
      if (!v || v->empty()) return UsageError{std::string(flag) + " needs a value"};
      into = *v;
      return std::nullopt;
    };
    const auto count = [&](std::uint64_t& into, std::uint64_t min,
                           std::uint64_t max) -> std::optional<UsageError> {
      const auto v = value();
      if (!v || !ParseCount(*v, max, into) || into < min) {
        return UsageError{std::string(flag) + " needs a number from " + std::to_string(min) +
                          " to " + std::to_string(max)};
      }
      return std::nullopt;
    };

    std::optional<UsageError> error;
    if (flag == "--device") {
      error = text(options.device);
    } else if (flag == "--link") {
      error = text(options.link);
    } else if (flag == "--save") {
      error = text(options.save);
    } else if (flag == "--banner") {
      error = count(options.banner, 0, kMaxAnswerRun);
    } else if (flag == "--xoff-every") {
      error = count(options.plan.xoff_every, 1, kMaxImageSize);
    } else if (flag == "--xoff-run") {
      error = count(options.plan.xoff_run, 1, kMaxAnswerRun);
      xoff_run_given = true;
    } else if (flag == "--noise-every") {
      error = count(options.plan.noise_every, 1, kMaxImageSize);
    } else if (flag == "--line-rate") {
      options.line_baud = kLineBaud;
    } else if (flag == "--help" || flag == "-h") {
      options.help = true;
    } else if (flag == "--demo") {
      options.demo = true;
    } else if (flag == "--timing") {
      options.timing = true;
    } else if (flag == "--until-quit") {
      options.until_quit = true;
    } else if (flag == "--make-image") {
      error = text(options.make_image);
    } else if (flag == "--size") {
      error = count(options.size, 0, kMaxImageSize);
      size_given = true;
    } else if (flag == "--seed") {
      error = count(options.seed, 0, UINT64_MAX / 10);
      seed_given = true;
    } else {
      error = UsageError{"unknown argument: " + std::string(flag)};
    }
    if (error) return *error;
  }
  if (options.help) return options;  // as GNU tools do, whatever else is on the line
  if (options.demo && args.size() != 1) return UsageError{"--demo goes alone"};
  if (xoff_run_given && options.plan.xoff_every == 0) {
    return UsageError{"--xoff-run needs --xoff-every"};
  }
  if (options.make_image.empty() == size_given) {
    return UsageError{"--make-image and --size go together"};
  }
  if (seed_given && options.make_image.empty()) return UsageError{"--seed needs --make-image"};
  return options;
}

}  // namespace ospush7::q7rsim
