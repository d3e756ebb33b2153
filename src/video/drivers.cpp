/*
 * Passes the video module's requests on to the software, QVB and OpenGL drivers. Names are matched
 * exactly, and any unknown one selects OpenGL. Recording and window calls go to OpenGL alone.
 * Shutdown frees the surfaces before releasing the windows; stopping the frame timers is a
 * separate call, covering OpenGL and software screens.
 */
#include "video/driver.h"
#include "video/gl/ogl_capture.h"
#include "video/gl/ogl_driver.h"
#include "video/qvb/qvb_driver.h"
#include "video/screen_window.h"
#include "video/soft/sw_driver.h"

namespace video {
i32 op_unsupported() { return -1; }
i32 op_nothing() { return 0; }

const VideoDriver* driver_for_name(std::string_view name) {
  if (name == "SOFTWARE") return sw::sw_get_driver();
  if (name == "QVB1LC") return qvb::qvb_get_driver();
  return ogl::ogl_get_driver();
}

void end_recordings() { ogl::capture_stop(); }

void shutdown_drivers() {
  qvb::qvb_shutdown();
  ogl::ogl_free_surfaces();
  // The windows outlive the run: they show the last frames from the store again.
  ogl::ogl_release_windows();
}

void stop_frame_timers() {
  for (int n = 0; n < ogl::kMaxOglScreens; ++n) ogl::ogl_stop_timer(n);
  for (int n = 0; n < sw::kMaxSwScreens; ++n) sw::sw_stop_timer(n);
}

bool redraw_window(int screen) { return ogl::ogl_redraw_window(screen); }
void release_window(int screen) { ogl::ogl_release_window(screen); }
void fetch_window_frame(int screen) { ogl::ogl_fetch_window_frame(screen); }

}  // namespace video
