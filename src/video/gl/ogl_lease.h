// A lease on a screen of the OpenGL driver: for a thread that draws with GL itself (the 3D engine
// on the task that holds the 3D lock). The screen's lock (_lockDC) takes it and _unlockDC gives it
// back, so between the two the screen's context is current on the caller and every GL call of that
// thread, the driver's own drawing included, runs at once on it, with the projection and modelview
// the caller has set.
//
// Acquiring first runs whatever was queued for the screen before, then moves the screen's context
// from the render thread to the caller. While the lease is held, GL work that other threads queue
// for that screen waits and runs afterwards in the order it was queued; the other screens are served
// as usual. Leases are recursive per thread (each acquire needs its release); a thread may hold the
// leases of several screens: its GL calls go to the context of the screen it acquired or drew on
// last, and after a release to one it still holds.
#pragma once

namespace video::ogl {

// False when the screen is not open. The render thread never takes a lease (the process stops:
// it would wait for itself).
bool lease_acquire(int screen);
void lease_release(int screen);
// True when the calling thread holds screen n's lease.
bool lease_held(int screen);
// True on the render thread.
bool on_render_thread();

class Lease {
 public:
  explicit Lease(int screen) : screen_(screen), held_(lease_acquire(screen)) {}
  ~Lease() {
    if (held_) lease_release(screen_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  bool held() const { return held_; }

 private:
  int screen_;
  bool held_;
};

}  // namespace video::ogl
