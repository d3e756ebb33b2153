#include "video/driver.h"
#include "video/gl/ogl_capture.h"
#include "video/gl/ogl_driver.h"
#include "video/qvb/qvb_driver.h"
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

void shutdown_drivers() { qvb::qvb_shutdown(); }

}  // namespace video
