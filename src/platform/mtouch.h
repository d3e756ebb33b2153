// The touch screen, emulated with the mouse: windows queue touch events into one driver object
// whose task hands them to the callbacks machine control installed (device 42, first make).
#pragma once

#include <atomic>
#include <mutex>

#include "base/types.h"
#include "platform/device_handlers.h"
#include "platform/gos.h"

namespace platform {

constexpr int kTouchQueueSize = 256;
constexpr int kTouchDisconnectedStatus = 32770;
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

class MtouchDrv {
 public:
  int PutEvent(int type, int x, int y);
  int Control(int code, intptr_t a, intptr_t b);
  void SetDisconnected(bool disconnected) { disconnected_ = disconnected; }
  const HandlerTable* SetCallbacks(const HandlerTable* table);
  bool started() const { return started_; }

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

  std::atomic<bool> started_{false};
  std::atomic<const HandlerTable*> callbacks_{nullptr};
  int width_ = 640, height_ = 480;
  Event queue_[kTouchQueueSize] = {};
  u8 read_ = 0, write_ = 0;
  std::atomic<int> count_{0};
  std::atomic<int> queue_lock_{-1}, items_{-1}, check_sem_{-1}, check_start_sem_{-1};
  std::atomic<bool> streaming_{false};
  bool touch_reported_ = false;
  std::atomic<bool> disconnected_{false};
  std::atomic<bool> check_stopped_{true};
  std::atomic<bool> check_delay_{false};
  std::atomic<gos::gos_pid> task_{-1}, check_task_{-1};
};

MtouchDrv* mtouch_get_driver();
int mtouch_put_event(int type, int x, int y);
int mtouch_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b);
void mtouch_set_disconnected(int flag);
// Puts the driver into the touch screen's driver table (kind 1).
void mtouch_register_driver();

}  // namespace platform
