// OVX resource files: any bytes as the platform file, loaded into a slot, every object enumerated
// and read back through the accessors and the text measurement, every picture drawn onto the
// screen (one kept undecoded by its load decoded as its first use does, and again into system
// memory as the indicator panel takes it).
#include <cstring>
#include <string>

#include "base/guest_memory.h"
#include "base/log.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "../ovx/mem_driver.h"
#include "ovx/res/objects.h"
#include "ovx/res/res_services.h"
#include "ovx/res/text.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "ovx_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OvxFileInput input(data, size);
  if (!input.ok()) return 0;
  base::set_log_sink([](std::string_view) {});
  frontend::set_frontend_port({.show_panic = [](const std::string&, const std::string&) {}});
  ovx::res_init();
  ovx::test_seams().res_services = OvxFileInput::services();
  // The screens are the environment the loaders run in, opened once: a video start takes 100 ms.
  static const bool video = restest::open_memory_video(2, 0);
  if (!video) return 0;
  ovx::_loadresourcedata();
  char name[32];
  for (int type = 1; type <= ovx::kLookupTypes; ++type) {
    for (i32 h = ovx::_getnextobject(-1, type, name); h != -1; h = ovx::_getnextobject(h, type, name)) {
      ovx::ResObj* o = ovx::_getobjecthandle(name, type);
      // Every enumerated name is found, except the device-font names, which look up "SYSTEM".
      bool alias = false;
      for (const char* device_font : {"A_BG_BK", "A_WH_BK", "A_YL_BK", "A_BK_LY"})
        alias = alias || (type == ovx::kLookupFont && std::strcmp(name, device_font) == 0);
      if (!o && !alias) __builtin_trap();
      if (!o) continue;
      i32 r[4], p;
      ovx::_getobjectarea(o, r);
      ovx::_getbasepriority(o, &p);
      ovx::_getsoundtimelength(o);
      if (type == 1) {
        auto* image = reinterpret_cast<ovx::ImageObj*>(o);
        const bool made = !image->dc1 && !image->dc2 && ovx::image_make_dcs(image);
        ovx::DC* screen = ovx::_getscreenDC(nullptr);
        for (ovx::DC* dc : {image->dc1.get(), image->dc2.get(), ovx::image_memory_dc(image)}) {
          if (!dc || !screen) continue;
          ovx::_bltDC(screen, 3, 3, dc->width, dc->height, dc, 0, 0, 0, 0, image->colour_key);
          if (dc != image->dc1.get() && dc != image->dc2.get()) ovx::_deleteDC(dc);
        }
        if (made) ovx::image_delete_dcs(image);
      }
      if (type == ovx::kLookupFont) {
        auto* f = reinterpret_cast<ovx::FontObj*>(o);
        ovx::_gettextlength(f, "AVAWTo 0123 \x1bSYSTEM\x1c$x");
        ovx::_gettextextent(f, "two\nlines", -1, r);
        const i32 box[4] = {0, 0, 640, 480};
        ovx::layout_text(f, "A\x1bSYSTEM\x1c$B\nline two", -1, box, 0xf);
        ovx::layout_line(f, "AVAWTo 0123", 5, 5);
        ovx::device_line(f, "AVAWTo 0123");
      }
      if (type == 6) {
        (void)std::strlen(ovx::_getstring(name));
        const u32 words[] = {7, 0};
        i32 extent[4];
        auto* s = reinterpret_cast<ovx::StringObj*>(o);
        if (ovx::StringObj* made = ovx::_createstring(s, 0x100, nullptr, 0, 0, extent, words, 2)) ovx::_destroystring(made);
      }
    }
  }
  ovx::res_shutdown();
  frontend::set_frontend_port({});
  base::set_log_sink(nullptr);
  return 0;
}
