#pragma once

// The simulator's command line.

#include <cstdint>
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
    "       ospush7-sim --demo | --help | --version\n";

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
  bool version = false;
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

// The options of the command line, or what is wrong with it.
std::variant<Options, UsageError> ParseOptions(std::span<const std::string_view> args);

}  // namespace ospush7::q7rsim
