// A typical frame of a game on two screens, drawn by the software driver, by the OpenGL driver
// headless (Mesa's software rasteriser, the frame read back as for the windows) and by pixman (the
// compositing library of X and cairo) doing the same operations in the same run: per screen a
// full-screen background copy, 60 sprites of 64 x 64 (30 colour-keyed, 30 with their own alpha)
// and 20 runs of 20 glyphs of 10 x 16. The ratio of the two is the figure to watch.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "ovx/kernel/video.h"
#include "ovx/kernel/video_settings.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "video/avi/avi_writer.h"
#include "video/gl/ogl_driver.h"
#include "video/gl/ogl_lease.h"
#include "video/soft/sw_driver.h"

namespace {

constexpr int kW = 640, kH = 480, kScreens = 2;
constexpr int kSprites = 60, kSprite = 64;
constexpr int kRuns = 20, kRunChars = 20, kGlyphW = 10, kGlyphH = 16, kGlyphs = 96;
constexpr u32 kKey = 0xFFFF00FF;
enum Parts { kBackground = 1, kSpriteParts = 2, kText = 4, kWholeFrame = 7 };

struct Placement {
  int x, y;
};

// Deterministic positions spread over the screen, every sprite inside it.
std::vector<Placement> sprite_places() {
  std::vector<Placement> p;
  u32 s = 12345;
  for (int i = 0; i < kSprites; ++i) {
    s = s * 1103515245 + 12345;
    int x = int((s >> 8) % u32(kW - kSprite));
    s = s * 1103515245 + 12345;
    int y = int((s >> 8) % u32(kH - kSprite));
    p.push_back({x, y});
  }
  return p;
}

// Art: a background gradient; keyed sprites are discs on the key colour; alpha sprites fade out.
std::vector<u32> background() {
  std::vector<u32> px(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px[y * kW + x] = 0xff000000u | u32(x * 255 / kW) << 16 | u32(y * 255 / kH) << 8 | 0x40;
  return px;
}
std::vector<u32> keyed_sprite() {
  std::vector<u32> px(kSprite * kSprite);
  for (int y = 0; y < kSprite; ++y)
    for (int x = 0; x < kSprite; ++x) {
      int dx = x - 32, dy = y - 32;
      px[y * kSprite + x] = dx * dx + dy * dy < 30 * 30 ? 0xffc04020u + u32(x) : kKey;
    }
  return px;
}
std::vector<u32> alpha_sprite() {
  std::vector<u32> px(kSprite * kSprite);
  for (int y = 0; y < kSprite; ++y)
    for (int x = 0; x < kSprite; ++x) {
      int dx = x - 32, dy = y - 32;
      int a = std::max(0, 255 - int(std::sqrt(double(dx * dx + dy * dy)) * 8));
      px[y * kSprite + x] = u32(a) << 24 | 0x2080e0;
    }
  return px;
}
// A glyph sheet of 96 glyphs in one row: each glyph a few strokes.
std::vector<u8> glyph_coverage() {
  std::vector<u8> px(kGlyphs * kGlyphW * kGlyphH);
  for (int g = 0; g < kGlyphs; ++g)
    for (int y = 0; y < kGlyphH; ++y)
      for (int x = 0; x < kGlyphW; ++x)
        px[y * kGlyphs * kGlyphW + g * kGlyphW + x] = ((x + g) % 3 == 0 || y == (g % kGlyphH)) && x < 8 && y > 1 ? 255 : 0;
  return px;
}

// ---- The software driver ------------------------------------------------------------------------

struct Driver {
  const video::VideoDriver* d;
  bool gl;
  video::DC* screens[kScreens] = {};
  video::DC* bg = nullptr;
  video::DC* keyed = nullptr;
  video::DC* alpha = nullptr;
  video::DriverFont* font = nullptr;
  std::vector<Placement> places = sprite_places();
  u8 text[kRunChars];
  u8 advances[kRunChars];

  video::DC* surface(const std::vector<u32>& px, int w, int h, u32 key) {
    auto* dc = guest::heap_new_zeroed<video::DC>();
    video::init_dc(dc, video::STORAGE_SURFACE, w, h, 32, 0);
    dc->screen = screens[0]->screen;
    d->allocsurface(dc, screens[0]);
    d->uploadimage(dc, reinterpret_cast<const u8*>(px.data()), 32, w, h, key, nullptr, nullptr, w);
    return dc;
  }

  explicit Driver(bool opengl) : d(opengl ? video::ogl::ogl_get_driver() : video::sw::sw_get_driver()), gl(opengl) {
    if (gl) {
      // Through the video start: the kernel's texture sizes follow the driver's capabilities.
      frontend::set_command_line("game.ini OPENGL 2");
      ovx::setting_define("Video.3D.Textures16Bpp", 0);
      ovx::test_seams().driver_lookup = [](std::string_view) { return video::ogl::ogl_get_driver(); };
      ovx::_setvideomode(2, 0, 0);
      screens[0] = ovx::_getscreenDC(nullptr);
      screens[1] = ovx::_getscreenDC(screens[0]);
    } else {
      frontend::set_command_line("game.ini SOFTWARE 2");
      d->initchips(nullptr, kScreens, nullptr);
      screens[0] = d->createscreen(nullptr, kW, kH, 32, 0);
      screens[1] = d->createscreen(screens[0], kW, kH, 32, 0);
    }
    // The benchmark draws the frames itself; the frame timers would only add noise.
    for (int n = 0; n < kScreens; ++n) gl ? video::ogl::ogl_stop_timer(n) : video::sw::sw_stop_timer(n);
    bg = surface(background(), kW, kH, video::kNoKey);
    keyed = surface(keyed_sprite(), kSprite, kSprite, kKey);
    alpha = surface(alpha_sprite(), kSprite, kSprite, video::kNoKey);
    std::vector<u8> coverage = glyph_coverage();
    video::DC* sheet = ovx::_creatememDC(kGlyphs * kGlyphW, kGlyphH, 8, 0);
    std::memcpy(guest::host_ptr(sheet->pixels.address), coverage.data(), coverage.size());
    std::vector<u16> table;
    for (int g = 0; g < kGlyphs; ++g) table.insert(table.end(), {u16(g * kGlyphW), 0, u16(kGlyphW), u16(kGlyphH)});
    font = d->createfont(screens[0], sheet, 32, kGlyphs, table.data());
    ovx::_deleteDC(sheet);
    for (int i = 0; i < kRunChars; ++i) {
      text[i] = u8('A' + i);
      advances[i] = kGlyphW;
    }
    for (video::DC* s : screens) {
      s->fg = 0xffffff;
      s->bg_mode = video::BKMODE_TRANSPARENT;
    }
  }

  void frame(int parts) {
    for (video::DC* s : screens) {
      d->lock(s);
      if (parts & kBackground) d->blit(s, 0, 0, kW, kH, bg, 0, 0, 0, 0, video::kNoKey);
      for (int i = 0; parts & kSpriteParts && i < kSprites; ++i) {
        bool k = i % 2 == 0;
        d->blit(s, places[i].x, places[i].y, kSprite, kSprite, k ? keyed : alpha, 0, 0,
                k ? video::kBlitColourKey : video::BLIT_SRC_ALPHA, 0, kKey);
      }
      for (int r = 0; parts & kText && r < kRuns; ++r) {
        video::Rect rect{20, 20 + r * 22, 20 + kRunChars * kGlyphW, 20 + r * 22 + kGlyphH};
        d->drawglyphs(s, &rect, text, kRunChars, font, advances);
      }
      d->unlock(s);
    }
    if (gl) {
      // A frame is done when it has been drawn and read back for the windows.
      for (video::DC* s : screens) d->present(s);
      video::ogl::ogl_finish();
    }
  }
};

void BM_SoftwareDriverFrame(benchmark::State& state) {
  static Driver driver(false);
  for (auto _ : state) {
    driver.frame(int(state.range(0)));
    benchmark::DoNotOptimize(video::sw::sw_frame_buffer(1)[1000]);
  }
  state.SetItemsProcessed(state.iterations());
}
// Argument: the parts of the frame drawn (the whole frame, or one part alone to see where time goes).
BENCHMARK(BM_SoftwareDriverFrame)->Unit(benchmark::kMicrosecond)->Arg(kWholeFrame)->Arg(kBackground)->Arg(kSpriteParts)->Arg(kText);

// ---- The OpenGL driver, headless on Mesa's software rasteriser ------------------------------------

Driver& gl_driver() {
  static Driver driver(true);
  return driver;
}

void BM_OpenGlDriverFrame(benchmark::State& state) {
  Driver& driver = gl_driver();
  for (auto _ : state) driver.frame(int(state.range(0)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenGlDriverFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Arg(kWholeFrame)->Arg(kBackground)->Arg(kSpriteParts)->Arg(kText);

// A lease on a screen with nothing queued for it: the context moves to the caller and back, as
// for each 3D pass of a frame.
void BM_OpenGlLeaseAcquireRelease(benchmark::State& state) {
  gl_driver();
  video::ogl::ogl_finish();
  for (auto _ : state) {
    video::ogl::lease_acquire(0);
    video::ogl::lease_release(0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenGlLeaseAcquireRelease)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What capture adds to a frame: both screens read back from GL and composed into the movie's picture.
void BM_OpenGlReadBackBothScreens(benchmark::State& state) {
  gl_driver();
  std::vector<u8> picture(size_t(video::avi::dib_row_bytes(kW)) * kH * 2);
  for (auto _ : state) {
    for (int n = 0; n < kScreens; ++n) {
      std::vector<u32> frame = video::ogl::ogl_read_screen(n);
      for (int y = 0; y < kH; ++y) {
        u8* d = &picture[size_t((1 - n) * kH + kH - 1 - y) * video::avi::dib_row_bytes(kW)];
        for (int x = 0; x < kW; ++x, d += 3) {
          u32 p = frame[size_t(y) * kW + x];
          d[0] = u8(p), d[1] = u8(p >> 8), d[2] = u8(p >> 16);
        }
      }
    }
    benchmark::DoNotOptimize(picture[1000]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenGlReadBackBothScreens)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The movie writer's share of a frame of two screens (640 x 960): motion JPEG, or the copy of an
// uncompressed picture into the file.
void BM_AviWriteFrame(benchmark::State& state) {
  std::string path = "/tmp/zv5_video_bench_" + std::to_string(::getpid()) + ".avi", error;
  video::avi::AviSettings s;
  s.height = kH * 2;
  s.codec = state.range(0) ? video::avi::Codec::kMotionJpeg : video::avi::Codec::kUncompressed;
  auto writer = video::avi::AviWriter::create(video::avi::open_file_output(path, &error), s, &error);
  std::vector<u8> picture(size_t(video::avi::dib_row_bytes(kW)) * kH * 2);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = u8(i * 7 / 5);
  u64 submitted = 0;
  for (auto _ : state) {
    writer->submit(picture, std::vector<i16>(716));
    ++submitted;
    // Paced by the writer: what is measured is how fast it empties its queue.
    while (writer->frames_written() + 2 < submitted) std::this_thread::yield();
  }
  writer->close(&error);
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AviWriteFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Arg(0)->Arg(1);

// ---- pixman -------------------------------------------------------------------------------------------

struct Pixman {
  std::vector<u32> frame_px[kScreens];
  pixman_image_t* frames[kScreens] = {};
  pixman_image_t* bg = nullptr;
  pixman_image_t* keyed = nullptr;
  pixman_image_t* alpha = nullptr;
  pixman_image_t* glyphs = nullptr;
  pixman_image_t* ink = nullptr;
  std::vector<u32> bg_px = background(), keyed_px = keyed_sprite(), alpha_px = alpha_sprite();
  std::vector<u8> glyph_px = glyph_coverage();
  std::vector<Placement> places = sprite_places();

  Pixman() {
    for (int s = 0; s < kScreens; ++s) {
      frame_px[s].assign(kW * kH, 0);
      frames[s] = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, frame_px[s].data(), kW * 4);
    }
    // The same art, premultiplied as pixman wants it; the key became transparency, as at upload.
    for (u32& p : keyed_px) p = p == kKey ? 0 : p;
    for (u32& p : alpha_px) {
      u32 a = p >> 24;
      p = a << 24 | ((p >> 16 & 0xff) * a / 255) << 16 | ((p >> 8 & 0xff) * a / 255) << 8 | (p & 0xff) * a / 255;
    }
    bg = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, bg_px.data(), kW * 4);
    keyed = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, keyed_px.data(), kSprite * 4);
    alpha = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, alpha_px.data(), kSprite * 4);
    glyphs = pixman_image_create_bits(PIXMAN_a8, kGlyphs * kGlyphW, kGlyphH, reinterpret_cast<u32*>(glyph_px.data()),
                                      kGlyphs * kGlyphW);
    pixman_color_t white = {0xffff, 0xffff, 0xffff, 0xffff};
    ink = pixman_image_create_solid_fill(&white);
  }

  void frame(int parts) {
    for (pixman_image_t* f : frames) {
      if (parts & kBackground) pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, f, 0, 0, 0, 0, 0, 0, kW, kH);
      for (int i = 0; parts & kSpriteParts && i < kSprites; ++i) {
        pixman_image_composite32(PIXMAN_OP_OVER, i % 2 == 0 ? keyed : alpha, nullptr, f, 0, 0, 0, 0, places[i].x,
                                 places[i].y, kSprite, kSprite);
      }
      for (int r = 0; parts & kText && r < kRuns; ++r) {
        for (int c = 0; c < kRunChars; ++c) {
          int g = ('A' + c) - 32;
          pixman_image_composite32(PIXMAN_OP_OVER, ink, glyphs, f, 0, 0, g * kGlyphW, 0, 20 + c * kGlyphW, 20 + r * 22,
                                   kGlyphW, kGlyphH);
        }
      }
    }
  }
};

void BM_PixmanFrame(benchmark::State& state) {
  static Pixman p;
  for (auto _ : state) {
    p.frame(int(state.range(0)));
    benchmark::DoNotOptimize(p.frame_px[1][1000]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PixmanFrame)->Unit(benchmark::kMicrosecond)->Arg(kWholeFrame)->Arg(kBackground)->Arg(kSpriteParts)->Arg(kText);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The driver's window tasks end with the run.
  gos::gos_kill_all();
  return 0;
}
