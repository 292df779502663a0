#pragma once

#include "base/program_end.h"

namespace ospush7::position {

// Each place in the dialogue that calls an operation that can fail has its own fixed number,
// shown after "at pgm-ctr:".
inline constexpr ProgramPosition kProgressRowAfterStep1{310};
inline constexpr ProgramPosition kOpenSerialPort{320};
inline constexpr ProgramPosition kProgressRowAfterStep2{330};
inline constexpr ProgramPosition kSendUpdateModeRequest{340,
                                                        "while the update-mode request was sent"};
inline constexpr ProgramPosition kProgressRowAfterStep3Short{350};
inline constexpr ProgramPosition kProgressRowAfterStep3Long{360};
inline constexpr ProgramPosition kProgressRowAfterStep4{370};

}  // namespace ospush7::position
