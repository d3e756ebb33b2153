/*
 * Brings the platform up in a fixed order, runs the control start-up on a GOS task of its own, and
 * takes everything down again in two steps. The atomics in g_state tie the phases together:
 * GosInit clears the started and terminating flags, the start task sets started when its body
 * returns, and the stop consults initialised to decide how much there is to undo. GosTerimate runs
 * gos_end_tasks itself, so calling that first is optional. The deck caption code further down is
 * pure text work apart from handing its results to the front end.
 */
#include "platform/gos_start.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

#include "base/log.h"
#include "platform/board.h"
#include "platform/env.h"
#include "platform/error_log.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/hostsnd.h"
#include "platform/image_store.h"
#include "platform/keys_dsd.h"
#include "platform/mtouch.h"
#include "platform/printer_sim.h"
#include "platform/pcw_drv.h"
#include "platform/spi_link.h"
#include "platform/sys_util.h"
#include "platform/gos_private.h"

namespace platform {
namespace {

struct State {
  std::atomic<int> started{0};
  std::atomic<int> terminating{0};
  std::atomic<u32> sequence{0};
  std::atomic<bool> initialised{false};  // GosInit got past its fixed settings
};
State g_state;

void register_all_drivers() {
  pcw_register_drivers();
  keys_dsd_register_drivers();
  mtouch_register_driver();
  printer_register_driver();
}

}  // namespace

u32 gos_clock_seconds() {
  i32 t = 0;
  gos::gos_control(gos::DEV_RTC, 0, reinterpret_cast<intptr_t>(&t), 0);
  return static_cast<u32>(t);
}
i32 gos_task_id() { return static_cast<i32>(gos::gos_getpid()); }
bool GosIsInitialised() { return g_state.initialised.load(); }

int GosIsTerminating() { return g_state.terminating; }
bool GosIsStarted() { return g_state.started != 0; }
u32 sys_next_sequence() { return g_state.sequence++; }

// On an env_init error initialised is not set, so after a failed first start GosTerimate only
// frees the images.
std::string GosInit(const char* ini_file, const char* driver_name) {
  g_state.started = 0;
  g_state.terminating = 0;
  // Linux timers already have millisecond resolution: nothing to ask for.
  std::string error = env_init(ini_file ? ini_file : "", driver_name ? driver_name : "");
  if (!error.empty()) return error;
  g_state.initialised = true;
  image_store_start(image_store_write_back_enabled(ini_file ? ini_file : ""));

  bool opens_port_driver = false;
  gos::gos_set_memory_budget(gos::gos_budget_for_driver(driver_name ? driver_name : "", &opens_port_driver));
  if (opens_port_driver) pcw_port_open();

  register_all_drivers();
  gos::gos_start_devices();

  return "";
}

std::string gos_run_start_task(const std::function<void()>& body) {
  // The task owns what it touches: the wait below may end while the task still unwinds.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  gos::gos_task_params params;
  params.stack_size = kGeStartStack;
  // The task is created suspended, so the body cannot run before gos_resume below.
  gos::gos_pid pid = gos::gos_create(
      [body, failed] {
        try {
          if (body) body();
        } catch (const gos::TaskKilled&) {
          *failed = true;
          // Rethrown so that the kill reaches task_main, which ends the task; failed is set first
          // for the polling caller.
          throw;
        } catch (const std::exception& e) {
          base::debug_printf("control start-up failed: %s\n", e.what());
          *failed = true;
          return;
        }
        g_state.started = 1;
      },
      "ge_start", params);
  if (pid == -1 || gos::gos_resume(pid) == -1) return "Could not start the control start-up task";
  // The task is polled as the machine did; a start-up that dies instead of finishing ends the wait.
  while (!g_state.started) {
    if (*failed) return "Control start-up failed";
    // An ended task has left the table, and its name then reads as "NonGosThread". The started
    // flag is tested again because the body may have finished between the loop's test and this
    // lookup.
    if (gos::gos_getname(pid) == "NonGosThread" && !g_state.started) return "Control start-up ended without finishing";
    gos::gos_sleepms(kStartPollMs);
  }
  return "";
}

void gos_end_tasks() {
  // The exchange reads and sets in one step, so just one caller per start sees 0 and runs the
  // power-fail part; a later call only repeats the kill and the timer stop.
  const bool first = g_state.terminating.exchange(1) == 0;
  if (!g_state.initialised) return;
  if (first) {
    // The machine is switched off: its power-fail handler runs, then, once every task has ended,
    // the memory images are written back as the power fail left them (GosTerimate).
    image_store_stop_periodic();
    pcw_power_down(kPowerDownTimeoutMs);
  }
  int left = gos::gos_kill_all();
  if (left) base::debug_printf("GosTerimate: %d task threads did not end\n", left);
  // The periodic timers run the board driver's flybacks into the libraries: they stop before the
  // libraries do.
  pcw_kill_periodic();
}

void GosTerimate() {
  gos_end_tasks();
  // Clearing the flag here makes a repeated call take the short path.
  if (!g_state.initialised.exchange(false)) {
    env_free_images();
    return;
  }
  gos::gos_release_ports_and_pools();
  gos::gos_free_all_memory();
  image_store_flush();
  image_store_stop();
  env_free_images();
  g_state.started = 0;
}

// With space_after_dot, "Max.Bet" becomes "Max. Bet" and then "Max.", line break, "Bet". "Not
// Used" is compared after trimming but before spaces turn into line breaks, as it would not match
// afterwards.
std::string deck_label_text(std::string text, bool space_after_dot) {
  if (space_after_dot) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '.' && std::isgraph(static_cast<unsigned char>(text[i + 1]))) text.insert(i + 1, 1, ' ');
    }
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text == "Not Used") return "";
  for (char& c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/') c = '\n';
  }
  return text;
}

void pcw_make_deck_labels(const DeckKeyTexts& keys) {
  std::string labels[frontend::kPlayerButtons];
  for (int n = 0; n < frontend::kPlayerButtons; ++n) {
    const auto& text = keys.button[n];
    labels[n] = text ? deck_label_text(*text, true) : "";
  }
  for (const auto& key : keys.secondary) {
    if (!key || key->second < 0 || key->second >= frontend::kPlayerButtons) continue;
    std::string& label = labels[key->second];
    label += '\n' + deck_label_text(key->first, false);
    auto breaks = std::count(label.begin(), label.end(), '\n');
    // Four lines fold to three: A, B, C, D has 3 breaks and becomes "A B", C, D. The count is not
    // taken again, so a label with 4 breaks also reaches the next test.
    if (breaks > 2) label[label.find('\n')] = ' ';
    if (breaks > 3) {
      size_t full = label.find("Full");
      if (full != std::string::npos && full + 4 < label.size()) label[full + 4] = '/';
    }
    // Searching from 1 leaves a label alone when its only "Gamble" is at the start.
    size_t gamble = label.find("Gamble", 1);
    if (gamble != std::string::npos) label.erase(0, std::min<size_t>(7, label.size()));
  }
  for (int n = 0; n < frontend::kPlayerButtons; ++n) {
    std::string& label = labels[n];
    for (size_t i = 1; i < label.size(); ++i) {
      // Only a letter directly after another letter is lowered, so each word keeps its first
      // letter as given: "HOLD/TWO", already split at the slash, ends as "Hold" over "Two".
      if (std::isalpha(static_cast<unsigned char>(label[i])) && std::isalpha(static_cast<unsigned char>(label[i - 1]))) {
        label[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[i])));
      }
    }
    frontend::set_button_label(n, label);
  }
  frontend::app_relabel_buttons();
}

base::RunRecords platform_run_records() {
  return {gos::memory_run_record(), gos::semaphores_run_record(), keys_dsd_run_record(), mtouch_run_record(),
          hostsnd_run_record(), env_media_run_record(), spi_link_run_record(), media_id_run_record()};
}

}  // namespace platform
