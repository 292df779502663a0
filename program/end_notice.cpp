/*
 * Builds the one-line notices for a failure, a failing end and a Break by appending optional
 * clauses to a string; it keeps no state and prints nothing.
 */
#include "program/end_notice.h"

#include "base/failure_codes.h"
#include "base/log_text.h"

namespace ospush7 {
namespace {

std::string After(const ImageProgress& progress) {
  return " after " + std::to_string(progress.sent) + " of " + std::to_string(progress.length) +
         " bytes";
}

// A failure with no cause of its own: its meaning, the report as the screen shows it and what
// the system said.
std::string Generic(const FailureRaised& failure) {
  // When MeaningOf gives no text for code 99, a failure at position 120 without detail reads
  // "failure (Error 99 at pgm-ctr: 120)".
  std::string words(failure::MeaningOf(failure.code));
  if (words.empty()) words = "failure";
  words += " (Error " + std::to_string(failure.code);
  if (failure.position) words += " at pgm-ctr: " + std::to_string(*failure.position);
  words += ")";
  if (!failure.detail.empty()) words += ": " + NoticeText(failure.detail);
  return words;
}

}  // namespace

std::string FailureNotice(const FailureRaised& failure, std::optional<ImageProgress> progress) {
  std::string words = failure.cause.empty() ? Generic(failure) : failure.cause;
  if (failure.cause_stands_alone) return words;
  // The activity takes precedence: when it is given, the byte counts are left out even if progress
  // is known.
  if (!failure.doing.empty()) {
    words += " " + std::string(failure.doing);
  } else if (progress) {
    words += After(*progress);
  }
  return words;
}

std::string FailedEndNotice(const ProgramEnded& end) {
  return end.cause;
}

std::string BreakNotice(std::string_view source, std::optional<ImageProgress> progress) {
  std::string words = "stopped";
  if (!source.empty()) words += " by " + std::string(source);
  // With source "SIGTERM", 512 of 2048 bytes gives "stopped by SIGTERM after 512 of 2048 bytes
  // (nothing more was sent)".
  if (progress) words += After(*progress);
  return words + " (nothing more was sent)";
}

}  // namespace ospush7
