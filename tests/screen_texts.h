#pragma once

// The program's own texts that the tests compare screens against, in one place.

#include <string>
#include <string_view>

namespace ospush7::screen_texts {

inline constexpr const char* kStep1 =
    "(1) Connect a cable from your serial (COM) port to the Q7R CPU port.";
inline constexpr const char* kStep1PowerCycle = "    Power Cycle the Q7R.";
// The questions, without the "? " that InputText writes after them.
inline constexpr const char* kStep2 =
    "(2) Is the RUN LED flashing on the Q7R CPU (Y or 'Enter'/N))";
inline constexpr const char* kStep3 = "(3) Power Cycle the Q7R then Press 'Enter'";
inline constexpr const char* kStep4 =
    "(4) Is the RUN LED flashing on the Q7R CPU (Y or 'Enter'/N))";
inline constexpr const char* kStep6 =
    "(6) Loading Q7R Operating System.  The RUN LED should flash fast.";
inline constexpr const char* kStep7 = "(7) Power Cycle Q7R.  The RUN LED should not flash";
// How the progress line starts.
inline constexpr const char* kProgressHead = "    Loaded  ";

// The update-mode request as it goes on the wire.
inline const std::string kRequest("\x01\x7C\x00\x00\x00\x00\x50\x00\x0D", 9);

// A question's row after the answer: the question, "? " and what was typed, trailing blanks cut.
inline std::string Answered(std::string_view question, std::string_view typed = "") {
  std::string row = std::string(question) + "? " + std::string(typed);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

}  // namespace ospush7::screen_texts
