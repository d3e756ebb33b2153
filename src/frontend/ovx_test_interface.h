// The OVX test interface (the table a test library drives, ovx_test_abi.h) and the loading of the
// optional test library the INI file names.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/types.h"
#include "frontend/ovx_test_abi.h"

namespace ovx {
struct ResObj;
}

namespace frontend {

constexpr int kOvxTestSlots = 50;
constexpr i32 kOvxTestDefaultSpeed = 3500000;

struct OvxTestSlot {
  i32 type = 0;    // the lookup type the slot was made for; -1 once freed
  i32 scene = 0;   // -1 when none
  i32 state = 0;   // the last state set; -1 once freed
  ovx::ResObj* resource = nullptr;
  std::array<char, 32> name{};  // empty exactly when the slot is free
};

// The table handed to test libraries.
const OvxTestInterface& ovx_test_interface();
// The slot table as it stands (tests).
const std::array<OvxTestSlot, kOvxTestSlots>& ovx_test_slots();
// The table as the interface starts: every slot free with scene 0 (a new run).
void ovx_test_clear();

// The same calls the table makes.
i32 ovxtest_next_object(i32 previous, i32 type, char* name);
void ovxtest_replay();
i32 ovxtest_command(i32 command, const char* name, i32 type, i32 a, i32 b, OvxTestParameters* parameters);

// [General] OvxTestLib of the INI file: the library's name (default "OvxTestLib"), or nothing
// when the INI leaves it empty.
std::optional<std::string> test_library_name(const std::string& ini_path);

// Loads the test library of the INI file, if it names one, and runs its entry on the GOS task
// "ovx_test" (the machine's stop ends it). The library is looked for in the current folder (the
// game's folder) unless the name holds a folder. An empty text when it runs or none is named;
// otherwise why it does not run (the host runs on without it).
std::string start_test_library(const std::string& ini_path);

}  // namespace frontend
