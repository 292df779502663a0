#pragma once

#include "base/program_end.h"

namespace ospush7::position {

// Each place in the transfer that calls an operation that can fail has its own fixed number,
// shown after "at pgm-ctr:".
inline constexpr ProgramPosition kProgressRowAfterStep5{405};
inline constexpr ProgramPosition kOpenImage{410};
inline constexpr ProgramPosition kImageLength{415};
inline constexpr ProgramPosition kImageSize{420};
inline constexpr ProgramPosition kProgressRowAfterStep6{425};
inline constexpr ProgramPosition kImageAtEnd{430};
inline constexpr ProgramPosition kReceivePending{440};
inline constexpr ProgramPosition kReceiveRead{445};
inline constexpr ProgramPosition kSendImageByte{450};
inline constexpr ProgramPosition kCountByteSent{455};
inline constexpr ProgramPosition kPlaceProgressLine{460};
inline constexpr ProgramPosition kShowBytesSent{465};
inline constexpr ProgramPosition kShowImageSize{470};

}  // namespace ospush7::position
