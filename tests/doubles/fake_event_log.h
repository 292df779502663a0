#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ports/event_log.h"

namespace ospush7::testing {

// A diagnostic log that keeps every event, in order.
class FakeEventLog final : public EventLog {
 public:
  void Record(std::string_view event) override { events.emplace_back(event); }

  std::vector<std::string> events;
};

}  // namespace ospush7::testing
