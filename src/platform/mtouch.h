// The touch screen, emulated with the mouse: windows queue touch events into one driver object
// whose task hands them to the callbacks machine control installed (device 42, first make).
#pragma once

#include <atomic>
#include <mutex>

#include "base/run_record.h"
#include "base/types.h"
#include "platform/device_handlers.h"
#include "platform/gos.h"

namespace platform {

constexpr int kTouchQueueSize = 256;
constexpr int kTouchDisconnectedStatus = 32770;
// Status codes of a calibration: a touch that cannot calibrate (the same code as a disconnected
// screen), the first and the second point taken.
constexpr int kTouchCalibrationError = 32770, kTouchFirstPoint = 32771, kTouchSecondPoint = 32772;
constexpr int kTouchCheckPeriodMs = 1000;
constexpr int kTouchCheckDelayMs = 4000;

enum TouchEventType : int { kTouchDown = 0, kTouchRelease = 1, kTouchStop = 3 };

// Slots of the handler table machine control installs (control 2): a status code, and a touch
// as x + y * 65536.
constexpr int kTouchStatusSlot = 0, kTouchPressSlot = 1;

// The information record of control 4.
struct MtouchInfo {
  i32 connected;
  char make[16];
  char link[16];
};
static_assert(sizeof(MtouchInfo) == 36);

// The map from the screen's own touch coordinates to the picture's: per axis, the two points the
// operator touched and the picture's points they stand for.
struct TouchCalibration {
  int raw[2][2] = {{0, 0}, {1, 1}};     // [point][axis]
  int target[2][2] = {{0, 0}, {1, 1}};
  bool identity = true;
  // (x, y) mapped and kept inside width x height (left as it is by the identity).
  void map(int& x, int& y, int width, int height) const;
};

class MtouchDrv {
 public:
  int PutEvent(int type, int x, int y);
  int Control(int code, intptr_t a, intptr_t b);
  void SetDisconnected(bool disconnected);
  const HandlerTable* SetCallbacks(const HandlerTable* table);
  // The table in place: machine control's, or none (null, or an empty table after a start or stop).
  const HandlerTable* callbacks() const { return callbacks_.load(); }
  bool started() const { return started_; }
  // The calibration touches are mapped through (the identity until one is saved).
  TouchCalibration calibration() const;
  // Back to the identity (a fresh screen).
  void ClearCalibration();

 private:
  struct Event {
    int type, x, y;
  };
  int Start();
  int Stop();
  void StopCheck();
  void StartCheck();
  void HandlerTask();
  void CheckTask();
  // A touch while calibrating: the point it gives, and the status to report.
  int CalibrationTouch(int x, int y);
  bool calibrating() const {
    std::lock_guard lock(calibration_mutex_);
    return calibration_points_ >= 0;
  }

  std::atomic<bool> started_{false};
  std::atomic<const HandlerTable*> callbacks_{nullptr};
  std::atomic<int> width_{640}, height_{480};
  Event queue_[kTouchQueueSize] = {};
  u8 read_ = 0, write_ = 0;
  std::atomic<int> count_{0};
  std::atomic<int> queue_lock_{-1}, items_{-1}, check_sem_{-1}, check_start_sem_{-1};
  std::atomic<bool> streaming_{false};
  bool touch_reported_ = false;
  std::atomic<bool> check_stopped_{true};
  std::atomic<bool> check_delay_{false};
  std::atomic<gos::gos_pid> task_{-1}, check_task_{-1};

  // Calibration (control 7 starts it, the next two touches give its points, control 8 ends it and
  // saves it when both points were taken).
  mutable std::mutex calibration_mutex_;
  int calibration_points_ = -1;  // -1 not calibrating, else the points taken so far
  TouchCalibration pending_, saved_;
  bool pending_valid_ = false;
};

MtouchDrv* mtouch_get_driver();
int mtouch_put_event(int type, int x, int y);
int mtouch_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b);
void mtouch_set_disconnected(int flag);
// Puts the driver into the touch screen's driver table (kind 1).
void mtouch_register_driver();
// The driver's state of one run (started, queue, tasks, streaming, calibration): a new run finds
// the driver stopped with a fresh screen. Whether the emulation window is open is the front end's,
// and stays as the front end last said.
base::RunRecord mtouch_run_record();

}  // namespace platform
