// Shared set-up of the resource-library tests: fixture files from the build's data folder, copied
// into guest memory and served as the platform's media files.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "ovx/res/media.h"
#include "ovx/res/res_services.h"
#include "mem_driver.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "ovx/kernel/video_settings.h"
#include "video/gl/ogl_driver.h"
#include "video/soft/sw_driver.h"
#include "platform/gos.h"

namespace restest {

inline std::string data_path(const std::string& name) {
  const char* dir = std::getenv("ZV5_TEST_DATA");
  return std::string(dir ? dir : "data") + "/" + name;
}

inline std::vector<u8> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files the tests serve by name, each a guest-heap copy of exactly its bytes.
struct MediaFiles {
  std::map<std::string, std::pair<u8*, u64>> files;
  bool second_screen = false;
  bool no_screen = false;
  u32 caps = 0;
  bool software = false;  // the software driver instead of the memory driver
  bool opengl = false;    // the OpenGL driver (headless), with 8-bit texels, instead of the memory driver
};
inline MediaFiles*& media() {
  static MediaFiles* m = nullptr;
  return m;
}

// Names compare without regard to case, as the platform's media files do.
inline const u8* serve(const char* name, u64* readable) {
  for (const auto& [stored, file] : media()->files) {
    if (strcasecmp(stored.c_str(), name) != 0) continue;
    *readable = file.second;
    return file.first;
  }
  return nullptr;
}

class ResTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media() = &files_;
    base::set_log_sink([this](std::string_view t) { log_.append(t); });
    frontend::set_frontend_port({.show_panic = [this](const std::string&, const std::string& text) { panics_.push_back(text); }});
    ovx::res_init();
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = serve;
    s.primary_image = [](u64*) -> const u8* { return nullptr; };
    s.market_image = [](u64* r) { return serve("market.ovx", r); };
    ovx::test_seams().res_services = s;
  }
  void TearDown() override {
    ovx::res_shutdown();
    ovx::test_seams() = {};  // the media files of this test, and its driver
    if (files_.software || files_.opengl) {
      ovx::video_shutdown();
      gos::gos_kill_all();
      if (files_.opengl) video::ogl::ogl_finish();
    } else {
      close_memory_video();
    }
    video_open_ = false;
    for (auto& [name, file] : files_.files) guest::heap_free(file.first);
    frontend::set_frontend_port({});
    base::set_log_sink(nullptr);
    media() = nullptr;
  }
  // Serves `bytes` under `name`.
  void add_file(const std::string& name, const std::vector<u8>& bytes) {
    auto* p = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
    std::memcpy(p, bytes.data(), bytes.size());
    files_.files[name] = {p, bytes.size()};
  }
  void add_fixture(const std::string& name, const std::string& as) { add_file(as, read_file(data_path(name))); }

  // The video mode the loaders find: opened on first use as files_ asks (no screen, one or two
  // screens, the capability word).
  void ensure_video() {
    if (video_open_ || files_.no_screen) return;
    const int screens = files_.second_screen ? 2 : 1;
    if (files_.software) {
      ovx::video_shutdown();
      frontend::set_command_line("game.ini SOFTWARE " + std::to_string(screens));
      ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
      ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
      // The tests draw and read the frame buffers themselves.
      for (int n = 0; n < screens; ++n) video::sw::sw_stop_timer(n);
    } else if (files_.opengl) {
      ovx::video_shutdown();
      frontend::set_command_line("game.ini OPENGL " + std::to_string(screens));
      ovx::test_seams().driver_lookup = [](std::string_view) { return video::ogl::ogl_get_driver(); };
      // Texels of 8 bits a channel: glyph coverage is compared to the bit.
      ovx::setting_define("Video.3D.Textures16Bpp", 0);
      ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
      for (int n = 0; n < screens; ++n) video::ogl::ogl_stop_timer(n);
      video::ogl::ogl_finish();
    } else {
      ASSERT_TRUE(open_memory_video(screens, files_.caps));
    }
    video_open_ = true;
  }
  // The library's loads, after the video mode is open.
  int load_file_into_slot(const char* name) {
    ensure_video();
    return ovx::load_file_into_slot(name);
  }
  int _loadresourcedata() {
    ensure_video();
    return ovx::_loadresourcedata();
  }
  bool video_open_ = false;

  MediaFiles files_;
  std::string log_;
  std::vector<std::string> panics_;
};

// ---- Fonts as the writer stored them (res.metrics) and rendered them (fonts/NAME.strip) ----

struct WriterFont {
  int first = 0, height = 0, flags = 0, spacing = 0;
  std::vector<int> widths;
  std::vector<std::array<int, 3>> pairs;
};

inline std::map<std::string, WriterFont> read_metrics() {
  std::ifstream in(data_path("res.metrics"));
  std::map<std::string, WriterFont> fonts;
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "font") {
      int n;
      s >> current;
      WriterFont& f = fonts[current];
      s >> f.first >> f.height >> f.flags >> f.spacing >> n;
    } else if (word == "widths") {
      int w;
      while (s >> w) fonts[current].widths.push_back(w);
    } else if (word == "pair") {
      std::array<int, 3> p;
      s >> p[0] >> p[1] >> p[2];
      fonts[current].pairs.push_back(p);
    }
  }
  return fonts;
}

inline int writer_width(const WriterFont& f, const std::string& text) {
  int w = 0, prev = 0;
  for (unsigned char c : text) {
    int cw = (c >= f.first && c < f.first + int(f.widths.size())) ? f.widths[c - f.first] : 0;
    int k = 0;
    if ((f.flags & 4) && prev) {
      k = f.spacing;
      for (auto& p : f.pairs)
        if (p[0] == prev && p[1] == c) k += p[2];
    }
    w += cw + k;
    prev = c;
  }
  return w;
}

// A glyph strip as the writer rendered it: Pillow's coverage per pixel.
struct WriterStrip {
  u32 width = 0, height = 0;
  std::vector<u8> coverage;
  u8 at(u32 x, u32 y) const { return coverage[size_t(y) * width + x]; }
};
inline WriterStrip read_strip(const std::string& font) {
  std::vector<u8> bytes = read_file(data_path("fonts/" + font + ".strip"));
  WriterStrip s;
  if (bytes.size() < 8) return s;
  std::memcpy(&s.width, bytes.data(), 4);
  std::memcpy(&s.height, bytes.data() + 4, 4);
  s.coverage.assign(bytes.begin() + 8, bytes.end());
  return s;
}
// Where character c starts in the strip.
inline int strip_x(const WriterFont& f, int c) {
  int x = 0;
  for (int i = 0; i < c - f.first; ++i) x += f.widths[size_t(i)];
  return x;
}

}  // namespace restest
