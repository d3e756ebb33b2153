/*
 * Touch events from the front end's windows pass through a locked ring to one handler task, which
 * maps them through the saved calibration and calls machine control's table with a status code or
 * a packed position. Control code 0 starts the driver and creates the semaphores and the handler
 * task; code 2 must follow it, because a start puts the empty table back. A second task, run on
 * request, repeats the disconnected status about once a second while the emulation window is
 * marked disconnected. Calibration state has its own mutex, since control calls and the handler
 * task both change it.
 */
#include "platform/mtouch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/guest_memory.h"

namespace platform {
namespace {

constexpr const char* kModule = "SYSTEM/WIN32LIB/MtouchDrv";

// No table installed: every slot answers nothing.
constexpr HandlerTable kDefaultCallbacks = {nullptr, 0};

void panic(int line, const char* message) { gos::gos_module_panic(kModule, line, message); }

MtouchDrv g_driver;
// Follows the front end's touch-emulation window for the whole program, across runs.
std::atomic<bool> g_disconnected{false};

}  // namespace

void TouchCalibration::map(int& x, int& y, int width, int height) const {
  if (identity) return;
  int* v[2] = {&x, &y};
  const int limit[2] = {width, height};
  for (int axis = 0; axis < 2; ++axis) {
    const i64 r0 = raw[0][axis], r1 = raw[1][axis], t0 = target[0][axis], t1 = target[1][axis];
    // A straight line through the two calibrated points, extended beyond them and then clamped.
    // With raw 100 and 500 standing for 80 and 560, a touch at 300 gives 80 + 200 * 480 / 400 =
    // 320, and one at 20 gives -16, which becomes 0. The divisor is not zero for a saved
    // calibration, because CalibrationTouch rejects points that share a raw coordinate.
    const i64 p = t0 + (*v[axis] - r0) * (t1 - t0) / (r1 - r0);
    *v[axis] = int(std::clamp<i64>(p, 0, std::max(limit[axis] - 1, 0)));
  }
}

void MtouchDrv::SetDisconnected(bool disconnected) { g_disconnected = disconnected; }

// Returns a copy taken under the mutex, so a save in the middle of a mapping cannot mix old and
// new points.
TouchCalibration MtouchDrv::calibration() const {
  std::lock_guard lock(calibration_mutex_);
  return saved_;
}

void MtouchDrv::ClearCalibration() {
  std::lock_guard lock(calibration_mutex_);
  saved_ = {};
  pending_valid_ = false;
  calibration_points_ = -1;
}

int MtouchDrv::CalibrationTouch(int x, int y) {
  std::lock_guard lock(calibration_mutex_);
  const int point = calibration_points_;
  // The targets the touch test draws: lower left first, then upper right.
  pending_.target[point][0] = point == 0 ? width_ / 8 : 7 * width_ / 8;
  // At 640 x 480 the first target is (80, 420) and the second (560, 60).
  pending_.target[point][1] = point == 0 ? 7 * height_ / 8 : height_ / 8;
  pending_.raw[point][0] = x;
  pending_.raw[point][1] = y;
  if (point == 0) {
    calibration_points_ = 1;
    return kTouchFirstPoint;
  }
  // The second touch ends calibration mode even when the pair is rejected. pending_valid_ is then
  // still false from control 7, so control 8 answers -1 and the saved map stays.
  calibration_points_ = -1;
  // Two touches in one line or column say nothing about that axis.
  if (pending_.raw[0][0] == pending_.raw[1][0] || pending_.raw[0][1] == pending_.raw[1][1]) return kTouchCalibrationError;
  pending_.identity = false;
  pending_valid_ = true;
  return kTouchSecondPoint;
}

const HandlerTable* MtouchDrv::SetCallbacks(const HandlerTable* table) {
  // Null selects the empty table, so the handler task has a table to pass on once the driver has
  // started. The previous table is returned.
  return callbacks_.exchange(table ? table : &kDefaultCallbacks);
}

int MtouchDrv::PutEvent(int type, int x, int y) {
  int lock = queue_lock_, items = items_;
  if (!started_ || lock == -1 || items == -1) return 0;
  gos::gos_wait(lock);
  // The count is tested under the queue lock so that two windows cannot both take the last place.
  if (count_ == kTouchQueueSize) {
    gos::gos_signal(lock);
    return 0;
  }
  // The indexes are bytes and the ring has 256 places, so 255 + 1 wraps to 0 without a test;
  // another queue size would need explicit wrapping.
  queue_[write_++] = {type, x, y};
  ++count_;
  gos::gos_signal(lock);
  // One signal per queued event, given after the entry is complete, so the handler task wakes only
  // when there is something to read.
  gos::gos_signal(items);
  return 1;
}

void MtouchDrv::HandlerTask() {
  for (;;) {
    gos::gos_wait(items_);
    int lock = queue_lock_;
    gos::gos_wait(lock);
    Event e = queue_[read_++];
    --count_;
    // Callbacks below run with the queue lock held: a window that queues an event meanwhile waits
    // until the callback returns.
    const HandlerTable* cb = callbacks_.load();
    if (e.type == kTouchDown && !touch_reported_ && !g_disconnected && calibrating()) {
      // Each press gives one calibration point; the touch itself is no place on the picture.
      touch_reported_ = true;
      call_handler(cb, kTouchStatusSlot, CalibrationTouch(e.x, e.y));
      gos::gos_signal(lock);
      continue;
    }
    int x = e.x, y = e.y;
    calibration().map(x, y, width_, height_);
    // A touch at (320, 240) is sent as 320 + 240 * 65536 = 15728960.
    const int packed = x + y * 65536;
    if (e.type == kTouchDown) {
      if (calibrating()) {
        // A drag during the calibration adds nothing.
      } else if (streaming_) {
        if (!g_disconnected) call_handler(cb, kTouchPressSlot, packed);
      } else if (!touch_reported_) {
        // Marked even while disconnected, so a press that began then is not reported late after
        // reconnection; a release must come first.
        touch_reported_ = true;
        if (!g_disconnected) call_handler(cb, kTouchPressSlot, packed);
      }
    } else if (e.type == kTouchRelease) {
      touch_reported_ = false;
    } else if (e.type == kTouchStop) {
      gos::gos_signal(lock);
      gos::gos_signal(items_);
      return;
    }
    gos::gos_signal(lock);
  }
}

void MtouchDrv::CheckTask() {
  // The exchange uses the delay up, so it holds back one task start and not the next.
  if (check_delay_.exchange(false)) gos::gos_sleepms(kTouchCheckDelayMs);
  for (;;) {
    gos::gos_wait(check_sem_);
    if (check_stopped_) break;
    // The report is made while check_sem_ is held, which lets StopCheck wait for it to finish.
    if (g_disconnected) call_handler(callbacks_.load(), kTouchStatusSlot, kTouchDisconnectedStatus);
    gos::gos_signal(check_sem_);
    gos::gos_sleepms(kTouchCheckPeriodMs);
  }
  // Cleared so that Stop does not kill a task that has already ended.
  check_task_ = -1;
  gos::gos_signal(check_sem_);
}

int MtouchDrv::Start() {
  started_ = true;
  callbacks_ = &kDefaultCallbacks;
  width_ = 640;
  height_ = 480;
  check_sem_ = gos::gos_screate(1);
  check_start_sem_ = gos::gos_screate(1);
  items_ = gos::gos_screate(0);
  queue_lock_ = gos::gos_screate(1);
  read_ = write_ = 0;
  count_ = 0;
  touch_reported_ = false;
  streaming_ = false;
  {
    std::lock_guard lock(calibration_mutex_);
    calibration_points_ = -1;
    pending_valid_ = false;
  }
  check_stopped_ = true;
  check_delay_ = false;
  check_task_ = -1;
  gos::gos_task_params params;
  params.stack_size = 4096;
  gos::gos_pid pid = gos::gos_create([this] { HandlerTask(); }, "ts_task", params);
  if (pid == -1) {
    panic(295, "Could not create touch screen message handler task");
    return 1;
  }
  task_ = pid;
  if (gos::gos_resume(pid) == -1) panic(297, "Could not resume touch screen message handler task");
  return 1;
}

int MtouchDrv::Stop() {
  // Cleared first, so PutEvent refuses new events before the semaphores go away.
  started_ = false;
  // Comes before the kill, so that the checking task is not ended inside a status report.
  StopCheck();
  if (check_task_ != -1) gos::gos_kill(check_task_);
  if (task_ != -1) gos::gos_kill(task_);
  check_task_ = -1;
  task_ = -1;
  callbacks_ = &kDefaultCallbacks;
  // The exchange leaves -1 behind, which StopCheck, StartCheck and PutEvent take as no semaphore.
  gos::gos_sdelete(check_sem_.exchange(-1));
  gos::gos_sdelete(check_start_sem_.exchange(-1));
  PutEvent(kTouchStop, 0, 0);  // refused: the driver is no longer started
  gos::gos_sleepms(50);
  gos::gos_sdelete(items_.exchange(-1));
  gos::gos_sdelete(queue_lock_.exchange(-1));
  return 1;
}

void MtouchDrv::StopCheck() {
  int sem = check_sem_;
  if (sem == -1) return;
  gos::gos_wait(sem);
  check_stopped_ = true;
  gos::gos_signal(sem);
}

void MtouchDrv::StartCheck() {
  int sem = check_start_sem_;
  if (sem == -1) return;
  gos::gos_wait(sem);
  if (check_stopped_) {
    check_stopped_ = false;
    gos::gos_task_params params;
    params.stack_size = 4096;
    gos::gos_pid pid = gos::gos_create([this] { CheckTask(); }, "Qts_check", params);
    check_task_ = pid;
    if (pid == -1 || gos::gos_resume(pid) == -1) panic(261, "Could not start touch screen checking task");
  }
  gos::gos_signal(sem);
}

int MtouchDrv::Control(int code, intptr_t a, intptr_t b) {
  switch (code) {
    case 0:
      return started_ ? -1 : Start();
    case 1:
      return started_ ? Stop() : -1;
    case 2: {
      const HandlerTable* table = guest::native_table_arg<HandlerTable>(a);
      if (!table) return -1;
      SetCallbacks(table);
      return 1;
    }
    case 3:
      if (a == 0 || b == 0) return -1;
      width_ = static_cast<int>(a);
      height_ = static_cast<int>(b);
      return 1;
    case 4: {
      auto* info = guest::arg_as<MtouchInfo>(a);
      std::strcpy(info->make, "Microtouch");
      if (!g_disconnected) {
        info->connected = 1;
        std::strcpy(info->link, "Win32");
      } else {
        info->link[0] = 0;
      }
      return 1;
    }
    case 5:
      streaming_ = true;
      return 1;
    case 6:
      streaming_ = false;
      return 1;
    case 7: {
      // Only a screen that answers can be calibrated.
      if (!started_ || g_disconnected) return -1;
      std::lock_guard lock(calibration_mutex_);
      calibration_points_ = 0;
      pending_valid_ = false;
      return 1;
    }
    case 8: {
      // Saves a calibration whose two points were taken; one ended before that (the operator left
      // the test) leaves calibration mode with the calibration as it was.
      std::lock_guard lock(calibration_mutex_);
      calibration_points_ = -1;
      if (!pending_valid_) return -1;
      saved_ = pending_;
      pending_valid_ = false;
      return 1;
    }
    case 9:
      StopCheck();
      return 1;
    case 11:
      // Set before StartCheck, because the new task reads the flag as soon as it runs.
      check_delay_ = true;
      [[fallthrough]];
    case 10:
      StartCheck();
      return 1;
    default:
      return -1;
  }
}

MtouchDrv* mtouch_get_driver() { return &g_driver; }
int mtouch_put_event(int type, int x, int y) { return g_driver.PutEvent(type, x, y); }
int mtouch_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t b) {
  return g_driver.Control(static_cast<int>(code), a, b);
}
void mtouch_set_disconnected(int flag) { g_driver.SetDisconnected(flag != 0); }

base::RunRecord mtouch_run_record() { return base::run_record<g_driver>("platform: touch screen"); }

void mtouch_register_driver() {
  if (gos::gos_device* table = gos::gos_driver_table(gos::DEV_TOUCH)) table[1].control = mtouch_control;
}

}  // namespace platform
