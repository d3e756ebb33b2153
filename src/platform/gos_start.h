// Platform start-up and shut-down, the shut-down flag, the sequence counter and the deck labels.
// The platform calls nothing above it: the machine (machine/machine.cpp) starts it, hands it the
// control start-up to run on its task and the game's key texts to caption the deck with, and takes
// the layers above down between the two halves of its stop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/run_record.h"
#include "base/types.h"
#include "platform/frontend_services.h"

namespace platform {

constexpr int kGeStartStack = 24576;
constexpr int kStartPollMs = 100;
constexpr int kStartSettleMs = 2000;

// Brings the platform up to its devices (configuration, images, memory budget, device table); ""
// on success, else the error text.
std::string GosInit(const char* ini_file, const char* driver_name);
// Runs `body` (the control start-up) on the task "ge_start" and polls every 100 ms until it has
// returned, which marks the machine as started; "" then, else why the machine did not start. A body
// that throws or whose task dies ends the wait instead of hanging it.
std::string gos_run_start_task(const std::function<void()>& body);
// The first half of the stop: sets the shut-down flag and ends every task wherever it stands. The
// layers above release their records between this and GosTerimate, while tracked memory is live.
void gos_end_tasks();
// Ends the tasks when gos_end_tasks has not, releases ports, pools, tracked memory (checking the
// byte total), the periodic timers and the machine-memory images.
void GosTerimate();
int GosIsTerminating();
bool GosIsStarted();
// True from GosInit's fixed settings to GosTerimate.
bool GosIsInitialised();
u32 sys_next_sequence();
// The clock device's time (seconds since 1970) and the calling GOS task's id (-1 for other threads).
u32 gos_clock_seconds();
i32 gos_task_id();

constexpr int kFirstSecondaryKey = 17;
constexpr int kSecondaryKeys = 16;
// The game's key texts the deck is captioned from, read by the layer that knows the game.
struct DeckKeyTexts {
  // Player button n (0-15); nullopt when the game has none.
  std::optional<std::string> button[frontend::kPlayerButtons];
  // Secondary key kFirstSecondaryKey + i with the button (0-15, else none) it belongs to.
  std::optional<std::pair<std::string, int>> secondary[kSecondaryKeys];
};
// Fills the 16 deck labels from the game's key texts and asks the front end to show them.
void pcw_make_deck_labels(const DeckKeyTexts& keys);
// One key text cleaned for a caption (exposed for tests).
std::string deck_label_text(std::string text, bool space_after_dot);

// The platform's records of one run, renewed by the machine when it stops: the tracked memory, the
// semaphore table, the key and door drivers, the touch screen driver, the host sound, the media
// files' buffers, the SPI link and the media id. Not among them: the start flags (a stopped machine
// stays "terminating", for any task that outlived the stop, until the next start), the task table
// (emptied by GosTerimate), the front end's port and the host port (the embedder's), and the driver
// records holding threads, devices or the clock's start, which their init sets up again.
base::RunRecords platform_run_records();

}  // namespace platform
