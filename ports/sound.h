#pragma once

namespace ospush7 {

// The speaker: one short tone of about 800 Hz (1193182/1492 Hz, 247 ms) that plays in the
// background.
class Sound {
 public:
  virtual ~Sound() = default;
  virtual void StartTone() = 0;
  // Returns once every tone started has finished playing.
  virtual void WaitUntilQuiet() = 0;
};

}  // namespace ospush7
