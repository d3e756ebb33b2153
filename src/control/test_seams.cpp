#include "control/test_seams.h"

namespace control {

TestSeams& test_seams() {
  static TestSeams seams;
  return seams;
}

void TestSeams::clear() {
  game = nullptr;
  datalink_clock = nullptr;
  message_line_clock = nullptr;
  monitor_state_observer = nullptr;
  empty_port_observer = nullptr;
}

}  // namespace control
