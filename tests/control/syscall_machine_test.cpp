// The machine the system-call sequences harness fuzzes reaches what it names: every device it
// drives answers from its driver, each native table is in place, the gos row's platform functions
// have their entries.
#include <gtest/gtest.h>

#include "fuzz/bridge_fuzz.h"
#include "fuzz/syscall_machine.h"

namespace {

TEST(SyscallSequencesMachine, EveryDeviceItDrivesAnswersFromItsDriver) {
  FuzzMachine machine;
  EXPECT_EQ(syscall_machine::start(machine), "") << "what was not taken";
  FuzzBridge bridge;
  for (int device : syscall_machine::kDevices) {
    EXPECT_NE(gos::gos_device_row(device).control, &gos::gos_dev_error) << "the controls of device " << device;
  }
  EXPECT_EQ(syscall_machine::native_tables_in_place(), "");
  u32 targets[std::size(syscall_machine::kGosTargets)];
  EXPECT_EQ(syscall_machine::find_gos_targets(targets), "");
}

}  // namespace
