#pragma once

#include "ports/break_request.h"

namespace ospush7::testing {

// A break request that a test sets by hand.
class FakeBreakRequest final : public BreakRequest {
 public:
  bool Pending() const override { return pending_; }
  void Clear() override {
    pending_ = false;
    ++clears_;
  }

  void Set() { pending_ = true; }
  int Clears() const { return clears_; }

 private:
  bool pending_ = false;
  int clears_ = 0;
};

}  // namespace ospush7::testing
