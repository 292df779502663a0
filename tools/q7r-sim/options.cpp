/*
 * Turns the argument list into an Options, or into a UsageError at the first argument that cannot
 * be used. ParseOptions loops over the arguments: ArgumentReader hands out a flag, and TakeFlag
 * stores its effect, drawing a value from the same reader if the flag takes one. Rules that span
 * several flags wait until the whole line is read, since flags may come in any order. Given
 * carries what those rules need and Options alone cannot tell.
 */
#include "tools/q7r-sim/options.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ospush7::q7rsim {
namespace {

// The arguments one by one, each flag taking its value from the next argument.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::span<const std::string_view> args) : args_(args) {}

  bool AtEnd() const { return next_ >= args_.size(); }
  // Call only when AtEnd() is false, as the index is not checked here. The flag is kept so that
  // Text and Count can name it in their errors.
  std::string_view NextFlag() { return flag_ = args_[next_++]; }

  // The flag's value as text, not empty.
  std::optional<UsageError> Text(std::string& into) {
    const std::optional<std::string_view> value = Value();
    if (!value || value->empty()) return UsageError{std::string(flag_) + " needs a value"};
    into = *value;
    return std::nullopt;
  }

  // The flag's value as a number from min to max.
  std::optional<UsageError> Count(std::uint64_t& into, std::uint64_t min, std::uint64_t max) {
    const std::optional<std::string_view> value = Value();
    // ParseCount gets only the upper bound, so the lower one is checked here, after it has
    // succeeded: with min 1, "0" parses and is then refused.
    if (!value || !ParseCount(*value, max, into) || into < min) {
      return UsageError{std::string(flag_) + " needs a number from " + std::to_string(min) +
                        " to " + std::to_string(max)};
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string_view> Value() {
    // A flag that ends the line has no value. Otherwise the next argument is taken whatever it
    // looks like, so "--device --link" makes "--link" the device.
    if (AtEnd()) return std::nullopt;
    return args_[next_++];
  }

  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  std::string_view flag_;
};

// Which flags whose combination is checked were on the line.
struct Given {
  bool xoff_run = false;
  bool size = false;
  bool seed = false;
};

// One flag and its value into the options.
std::optional<UsageError> TakeFlag(std::string_view flag, ArgumentReader& reader, Options& options,
                                   Given& given) {
  if (flag == "--device") return reader.Text(options.device);
  if (flag == "--link") return reader.Text(options.link);
  if (flag == "--save") return reader.Text(options.save);
  if (flag == "--banner") return reader.Count(options.banner, 0, kMaxAnswerRun);
  if (flag == "--xoff-every") return reader.Count(options.plan.xoff_every, 1, kMaxImageSize);
  if (flag == "--xoff-run") {
    given.xoff_run = true;
    return reader.Count(options.plan.xoff_run, 1, kMaxAnswerRun);
  }
  if (flag == "--noise-every") return reader.Count(options.plan.noise_every, 1, kMaxImageSize);
  if (flag == "--make-image") return reader.Text(options.make_image);
  if (flag == "--size") {
    given.size = true;
    return reader.Count(options.size, 0, kMaxImageSize);
  }
  if (flag == "--seed") {
    given.seed = true;
    return reader.Count(options.seed, 0, UINT64_MAX / 10);
  }
  if (flag == "--line-rate") {
    options.line_baud = kLineBaud;
  } else if (flag == "--help" || flag == "-h") {
    options.help = true;
  } else if (flag == "--version") {
    options.version = true;
  } else if (flag == "--demo") {
    options.demo = true;
  } else if (flag == "--timing") {
    options.timing = true;
  } else if (flag == "--until-quit") {
    options.until_quit = true;
  } else {
    // A stray value ends up here too: in "--line-rate 9600" the flag takes no value, so 9600 is
    // read as the next flag.
    return UsageError{"unknown argument: " + std::string(flag)};
  }
  return std::nullopt;
}

// The flags that go only alone or together.
std::optional<UsageError> CheckCombinations(const Options& options, const Given& given,
                                            std::size_t argument_count) {
  if (options.demo && argument_count != 1) return UsageError{"--demo goes alone"};
  // Zero means --xoff-every was not given, as TakeFlag accepts it only from 1.
  if (given.xoff_run && options.plan.xoff_every == 0) {
    return UsageError{"--xoff-run needs --xoff-every"};
  }
  // Equal means exactly one of the two was given: a name without a size (true == true is not
  // reached by both absent, which gives true == false).
  if (options.make_image.empty() == given.size) {
    return UsageError{"--make-image and --size go together"};
  }
  if (given.seed && options.make_image.empty()) return UsageError{"--seed needs --make-image"};
  return std::nullopt;
}

}  // namespace

std::variant<Options, UsageError> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  Given given;
  ArgumentReader reader(args);
  while (!reader.AtEnd()) {
    const std::string_view flag = reader.NextFlag();
    if (std::optional<UsageError> error = TakeFlag(flag, reader, options, given)) return *error;
  }
  // As GNU tools do, whatever else is on the line.
  if (options.help || options.version) return options;
  if (std::optional<UsageError> error = CheckCombinations(options, given, args.size())) {
    return *error;
  }
  return options;
}

}  // namespace ospush7::q7rsim
