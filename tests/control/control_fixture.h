// A machine without a game: a throw-away folder with the files platform start-up reads, the
// static-RAM, EEPROM and clock devices installed, and machine control's pool, ports and critical
// region created. Panics are collected instead of shown.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/guest_memory.h"
#include "control/control.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/test_seams.h"
#include "machine/machine.h"
#include "ovx/kernel/perf.h"
#include "ovx/kernel/prop.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/pcw_drv.h"
#include "platform_drivers/machine_folder.h"
#include "platform_drivers/wait.h"

namespace controltest {

using ::wait_until;

// Panic texts seen since the last take().
class PanicLog {
 public:
  void install() {
    frontend::set_frontend_port({.show_panic = [this](const std::string&, const std::string& text) {
      std::lock_guard lock(m_);
      texts_.push_back(text);
    }});
  }
  std::vector<std::string> take() {
    std::lock_guard lock(m_);
    return std::exchange(texts_, {});
  }
  bool saw(const std::string& part) {
    std::lock_guard lock(m_);
    for (auto& t : texts_) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex m_;
  std::vector<std::string> texts_;
};

// A static-RAM image that passes the layout check: signature words, memory-initialised meter.
inline std::vector<u32> prepared_sram() { return control::prepared_static_ram(0, control::rng_record{0, 12345, 678}); }

// The platform's machine folder, with panics collected and control's global hooks undone.
class MachineFolder : public ::MachineFolder {
 protected:
  void SetUp() override {
    ::MachineFolder::SetUp();
    panics_.install();
    // The doors as the deck leaves them: all closed, the belly door and spare switch (not fitted) open.
    frontend::iom_set_input(kDoorGroup, kDoorByte, kDoorsAtRest);
    // The key switches are active low: all off.
    frontend::iom_set_input(kDoorGroup, kSwitchByte, 0xFF);
  }
  static constexpr int kDoorGroup = 6, kDoorByte = 0, kSwitchByte = 2;
  static constexpr u8 kDoorsAtRest = 0xC0;
  // Ends as the machine's stop ends: every task, then the libraries' records that live in tracked
  // memory (the video kernel's settings are properties), then ports, pools and tracked memory, then
  // the run's records renewed, so that the next test in this process starts as a fresh run would.
  void TearDown() override {
    gos::gos_kill_all();
    ovx::perf_shutdown();
    ovx::prop_shutdown();
    gos::gos_release_ports_and_pools();
    gos::gos_free_all_memory();
    machine::renew_records();
    control::test_seams().clear();
    frontend::set_frontend_port({});
    ::MachineFolder::TearDown();
  }
  void write_sram(const std::vector<u32>& words) {
    write(platform::kDefaultSramFile,
          std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(u32)));
  }

  PanicLog panics_;
};

// The devices and control's own records, without start-up or the monitor.
class ControlTest : public MachineFolder {
 protected:
  void SetUp() override {
    MachineFolder::SetUp();
    write_sram(prepared_sram());
    ASSERT_EQ(platform::env_init("zv5.ini", "OPENGL"), "");
    control::start_devices_and_records();
  }

  u32 meter(i32 m) { return control::acc_meter(m); }
  void set_meter(i32 m, u32 v) {
    control::CriticalRegion region;
    control::acc_write_meter(m, v);
  }
  // Takes every message waiting on the port (without logging them).
  std::vector<control::msg_record> drain(int port) {
    std::vector<control::msg_record> out;
    while (gos::gos_pcount(port) > 0) {
      u32 at = gos::gos_preceive(port);
      auto* m = static_cast<control::msg_record*>(guest::host_ptr(at));
      out.push_back(*m);
      gos::gos_freebuf(m);
    }
    return out;
  }
};

}  // namespace controltest
