// A machine without a game for the harnesses of machine memory: a scratch folder with what
// platform start-up reads, the devices started, machine control's pool, ports and critical region
// made, panics counted. Everything is undone when the record goes, so no input sees another's state.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/control.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/gos_private.h"
#include "platform/pcw_drv.h"

class FuzzMachine {
 public:
  FuzzMachine() {
    char pattern[] = "/tmp/zv5-machine-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder_ = pattern;
    std::ofstream(folder_ / "zv5.ovx") << "OVX";
    std::ofstream(folder_ / "zv5.cfg") << "";
    platform::env_set_directory(folder_.string());
    if (!platform::env_init("zv5.ini", "OPENGL").empty()) std::abort();
    frontend::set_frontend_port({.show_panic = [this](const std::string&, const std::string&) { ++panics_; }});
  }
  // Starts the devices (after the images are in place: the static-RAM device reads its state then).
  void start() {
    platform::pcw_register_drivers();
    control::lamps_register_driver();
    gos::gos_start_devices();
    control::msg_create_pool();
    control::msg_create_ports();
    control::acc_create_critical_region();
  }
  ~FuzzMachine() {
    gos::gos_kill_all();
    gos::gos_release_ports_and_pools();
    frontend::set_frontend_port({});
    platform::env_free_images();
    platform::env_set_directory("");
    gos::gos_free_all_memory();
    gos::semaphores_run_record().renew();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  int panics() const { return panics_; }

 private:
  std::filesystem::path folder_;
  std::atomic<int> panics_{0};
};
