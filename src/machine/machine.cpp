#include "machine/machine.h"

#include "base/run_record.h"
#include "control/control.h"
#include "control/run_records.h"
#include "emu/bridge.h"
#include "engine3d/api3d.h"
#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "emu/run_records.h"
#include "emu/syscall_table.h"
#include "ovx/audio/sound.h"
#include "ovx/kernel/perf.h"
#include "ovx/kernel/prop.h"
#include "ovx/kernel/video.h"
#include "ovx/media/player.h"
#include "ovx/res/media.h"
#include "ovx/scene/scene.h"
#include "platform/env.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "platform/host_port.h"
#include "platform/sys_util.h"
#include "screens/screens.h"
#include "video/driver.h"

namespace machine {
namespace {

// How far start got, so that stop undoes exactly that.
enum class Stage { Stopped, Rows, Platform, Running };

struct Run {
  Stage stage = Stage::Stopped;
  bool frontend_port = false;  // installed by this run's start
};
Run g_run;

u32 read_meter(u32 meter) { return control::acc_meter(static_cast<i32>(meter)); }

// The primary OVX file is looked up in the game's ROM file system before the disk; meters on the
// operator's data screens are read inside the critical region; the host sound output pulls the
// OVX mixer; running out of memory is machine control's panic; the printer's reports go to the
// machine monitor.
const platform::HostPort kHostPort{.rom_file = &emu::rom_find_file,
                                   .read_meter = &read_meter,
                                   .sound_fill = &ovx::audio::sound_fill,
                                   .out_of_memory = &control::control_out_of_memory,
                                   .enter_critical_region = &control::acc_enter_critical_region,
                                   .leave_critical_region = &control::acc_exit_critical_region,
                                   .printer_event = &control::msg_printer_event};

// The records of one run in platform, emu, control, the OVX sound, the 3D engine and the screens.
base::RunRecords run_records() {
  base::RunRecords records = platform::platform_run_records();
  records.push_back(ovx::audio::sound_run_record());
  for (const base::RunRecord& r : emu::emu_run_records()) records.push_back(r);
  for (const base::RunRecord& r : control::control_run_records()) records.push_back(r);
  for (const base::RunRecord& r : e3d::engine3d_run_records()) records.push_back(r);
  for (const base::RunRecord& r : screens::screens_run_records()) records.push_back(r);
  return records;
}

}  // namespace

void install(const control::ScreensPort* screens) {
  // Game code reaches the platform through the bridge's jump guards and system-call rows.
  emu::bridge_install();
  control::control_install();
  if (screens) control::set_screens_port(screens);
  else screens::screens_start();
  ovx::prop_install_syscalls();
  ovx::perf_install_syscalls();
  // The game opens its video mode through the OVX rows; the driver is chosen by name then.
  ovx::install_video_syscalls();
  ovx::install_res_syscalls();
  ovx::install_scene_syscalls();
  platform::set_host_port(&kHostPort);
}

bool start(const Config& config, std::string* error) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (g_run.stage != Stage::Stopped) return fail("The machine is already running");
  if (config.frontend) {
    frontend::set_frontend_port(*config.frontend);
    g_run.frontend_port = true;
  }
  install(config.screens);
  g_run.stage = Stage::Rows;

  // Configuration, images, memory budget, the device table and its tasks.
  std::string text = platform::GosInit(config.ini_file.c_str(), config.driver_name.c_str());
  if (!text.empty()) return fail(text);
  g_run.stage = Stage::Platform;
  ovx::perf_publish_memory_counters();
  emu::get_game_image();

  // Machine control comes up on its own task while this thread polls it.
  text = platform::gos_run_start_task(control::control_startup);
  if (!text.empty()) return fail(text);
  g_run.stage = Stage::Running;
  gos::gos_sleepms(config.settle_ms);
  const u8* eeprom = platform::env_get_eeprom_image();
  if (eeprom && eeprom[0] == 0) control::opt_create_default_options();
  platform::pcw_make_deck_labels(control::deck_key_texts());
  return true;
}

void stop() {
  if (g_run.stage >= Stage::Platform) {
    // Every task ends first, killed wherever it stood; the libraries' records go while tracked
    // memory is still live, and the surfaces with the machine's memory.
    platform::gos_end_tasks();
    // A task killed while it held a screen's lock (or a present waiting for a flip that no tick
    // will finish) never gives it back: every lock starts free again for what is shut down below.
    ovx::video_free_screen_locks();
    e3d::engine3d_stop();  // when the game left the engine running
    control::control_shutdown();
    ovx::scene_shutdown(false);
    // The players and the resource objects read their records as they go: before tracked memory
    // is freed under them.
    ovx::media::players_shutdown();
    ovx::res_shutdown();
    ovx::perf_shutdown();
    ovx::prop_shutdown();
  }
  // Ports, pools, tracked memory, periodic timers, images (only the images after a failed start).
  platform::GosTerimate();
  if (g_run.stage >= Stage::Platform) {
    // The records of this run lived in memory that shut-down frees: the screens go, so a next run
    // starts with none.
    video::shutdown_drivers();
    ovx::video_shutdown();
  }
  platform::set_host_port(nullptr);
  emu::free_emulated_memory();
  screens::screens_stop();
  emu::syscall_uninstall_all();  // the next start installs every module's rows afresh
  renew_records();
  // Last: the drivers' windows went through the user-interface thread while they closed.
  if (g_run.frontend_port) frontend::set_frontend_port({});
  g_run = {};
}

// Every task has ended: each record of the run goes back to what the program started with, so
// nothing of this run (a handle, a flag, a pointer into the freed memory) reaches the next.
void renew_records() {
  for (const base::RunRecord& r : run_records()) r.renew();
}

std::vector<std::string> records_not_new() { return base::records_not_new(run_records()); }

std::vector<std::string> record_names() {
  std::vector<std::string> names;
  for (const base::RunRecord& r : run_records()) names.emplace_back(r.name);
  return names;
}

}  // namespace machine
