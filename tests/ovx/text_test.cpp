// Text output and resource images on device contexts, compared with what the writer rendered
// (Pillow's glyph coverage, the PNG inputs): in system memory, and on the software driver's screen
// through its device fonts, device text and uploaded surfaces. Also the audit grid and the console
// as they appear on screen 1.
#include <cstring>
#include <string>
#include <vector>

#include "ovx/res/audit.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx/res/text_draw.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::ResTest;
using restest::WriterFont;
using restest::WriterStrip;

constexpr u32 kFg = 0x30C0F0, kBg = 0x102030;

struct Pixels {
  const u32* p;
  i32 pitch;
  u32 rgb(i32 x, i32 y) const { return p[size_t(y) * pitch + x] & 0xffffff; }
};

// Plain glyphs: a pixel whose coverage the writer rounded to set is the foreground, every other
// pixel of the line's box the background (opaque drawing).
void expect_plain_line(const Pixels& px, i32 x0, i32 y0, const std::string& text, const WriterFont& f,
                       const WriterStrip& strip, const char* where) {
  i32 x = x0;
  int wrong = 0;
  for (unsigned char c : text) {
    const int w = f.widths[size_t(c - f.first)], sx = restest::strip_x(f, c);
    for (i32 gy = 0; gy < f.height; ++gy)
      for (i32 gx = 0; gx < w; ++gx) {
        const u32 want = strip.at(u32(sx + gx), u32(gy)) >= 128 ? kFg : kBg;
        if (px.rgb(x + gx, y0 + gy) != want && wrong++ < 3)
          ADD_FAILURE() << where << ": '" << c << "' pixel " << gx << "," << gy << " is " << std::hex << px.rgb(x + gx, y0 + gy)
                        << ", want " << want;
      }
    x += w;
  }
  EXPECT_EQ(wrong, 0) << where;
  EXPECT_EQ(px.rgb(x0 - 1, y0), 0u) << where << ": nothing left of the line";
  EXPECT_EQ(px.rgb(x, y0), 0u) << where << ": nothing right of the line";
}

// Colour glyphs with alpha (white, coverage as alpha) over black: full coverage is white, none
// leaves black, the rest is a grey. `x` advances by width plus kerning (texts whose glyph boxes do
// not overlap).
void expect_colour_line(const Pixels& px, i32 x0, i32 y0, const std::string& text, const WriterFont& f,
                        const WriterStrip& strip, const char* where) {
  i32 x = x0;
  int wrong = 0, prev = 0;
  for (unsigned char c : text) {
    if (prev) x += restest::writer_width(f, std::string{char(prev), char(c)}) - f.widths[size_t(prev - f.first)] -
                   f.widths[size_t(c - f.first)];
    const int w = f.widths[size_t(c - f.first)], sx = restest::strip_x(f, c);
    for (i32 gy = 0; gy < f.height; ++gy)
      for (i32 gx = 0; gx < w; ++gx) {
        const u8 cov = strip.at(u32(sx + gx), u32(gy));
        const u32 got = px.rgb(x + gx, y0 + gy);
        const bool grey = (got & 0xff) == ((got >> 8) & 0xff) && (got & 0xff) == (got >> 16);
        const bool ok = cov == 255 ? got == 0xffffff : cov == 0 ? got == 0 : grey && got != 0xffffff;
        if (!ok && wrong++ < 3)
          ADD_FAILURE() << where << ": '" << c << "' pixel " << gx << "," << gy << " coverage " << int(cov) << " drawn as "
                        << std::hex << got;
      }
    x += w;
    prev = c;
  }
  EXPECT_EQ(wrong, 0) << where;
}

class TextTest : public ResTest {
 protected:
  void load() {
    add_fixture("res.ovx", "zv5.ovx");
    ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
    metrics_ = restest::read_metrics();
  }
  FontObj* font(const char* name) { return reinterpret_cast<FontObj*>(_getobjecthandle(name, kLookupFont)); }
  std::map<std::string, WriterFont> metrics_;
};

TEST_F(TextTest, PlainAndColourTextInSystemMemoryShowTheWriterGlyphs) {
  load();
  DC* dc = _creatememDC(400, 60, 32, 0);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(_setfontDC(dc, font("SYSTEM")), nullptr) << "no font before";
  _setfgcolorDC(dc, kFg);
  _setbkcolorDC(dc, kBg);
  ASSERT_EQ(_textlineDC(dc, 7, 3, "Hi, 42!\nnot this line"), 0);
  const Pixels px{reinterpret_cast<u32*>(dc->pixels.get()), dc->pitch};
  expect_plain_line(px, 7, 3, "Hi, 42!", metrics_.at("SYSTEM"), restest::read_strip("SYSTEM"), "memory, plain");

  EXPECT_EQ(_setfontDC(dc, font("PROP")), font("SYSTEM"));
  ASSERT_EQ(_textlineDC(dc, 10, 30, "Hello, 42"), 0);
  expect_colour_line(px, 10, 30, "Hello, 42", metrics_.at("PROP"), restest::read_strip("PROP"), "memory, colour");

  // A line cut by the clip rectangle draws nothing outside it.
  std::memset(dc->pixels.get(), 0, size_t(dc->pitch) * dc->height * 4);
  dc->clip = {0, 0, 12, 60};
  ASSERT_EQ(_textlineDC(dc, 7, 3, "MMMM"), 0);
  for (i32 y = 0; y < 60; ++y)
    for (i32 x = 12; x < 400; ++x) ASSERT_EQ(px.rgb(x, y), 0u) << x << "," << y;
  EXPECT_EQ(_textlineDC(nullptr, 0, 0, "x"), -1);
  _deleteDC(dc);
}

TEST_F(TextTest, LayoutCentresLinesAndDrawsMultiFontRunsInTheirFonts) {
  load();
  DC* dc = _creatememDC(300, 100, 32, 0);
  ASSERT_NE(dc, nullptr);
  _setfontDC(dc, font("SYSTEM"));
  _setfgcolorDC(dc, kFg);
  _setbkmodeDC(dc, video::BKMODE_TRANSPARENT);
  const Rect r{0, 0, 300, 100};
  ASSERT_EQ(_drawtextlayoutDC(dc, "ab\nabcd", -1, &r, 0xf), 0);
  const WriterFont& sys = metrics_.at("SYSTEM");
  const i32 w = sys.widths[0], h = sys.height;
  // Two lines, the block centred vertically, each line centred on its own width.
  const Pixels px{reinterpret_cast<u32*>(dc->pixels.get()), dc->pitch};
  auto columns = [&](i32 top) {
    i32 lo = 300, hi = -1;
    for (i32 y = top; y < top + h; ++y)
      for (i32 x = 0; x < 300; ++x)
        if (px.rgb(x, y) == kFg) lo = std::min(lo, x), hi = std::max(hi, x);
    return std::pair{lo, hi};
  };
  const i32 top = (100 - 2 * h) / 2;
  auto [l1, r1] = columns(top);
  auto [l2, r2] = columns(top + h);
  EXPECT_GE(l1, (300 - 2 * w) / 2);
  EXPECT_LT(r1, (300 - 2 * w) / 2 + 2 * w);
  EXPECT_GE(l2, (300 - 4 * w) / 2);
  EXPECT_LT(r2, (300 - 4 * w) / 2 + 4 * w);
  EXPECT_LT(l2, l1) << "the longer line starts further left";
  EXPECT_EQ(dc->font, guest::to_guest(font("SYSTEM")));

  // ESC SYMBOLS FS '$': the dollar in the symbol font, between two letters of the base font.
  std::memset(dc->pixels.get(), 0, size_t(dc->pitch) * dc->height * 4);
  ASSERT_EQ(_drawtextlayoutDC(dc, "a\x1bSYMBOLS\x1c$b", -1, &r, 0), 0);
  const WriterFont& sym = metrics_.at("SYMBOLS");
  const WriterStrip dollar = restest::read_strip("SYMBOLS");
  const i32 dy = (h - sym.height) / 2;
  int matched = 0, set = 0;
  for (i32 y = 0; y < sym.height; ++y)
    for (i32 x = 0; x < sym.widths[0]; ++x) {
      const bool want = dollar.at(u32(x), u32(y)) >= 128;
      if (!want || y + dy < 0) continue;  // above the rectangle: clipped
      ++set;
      if (px.rgb(w + x, y + dy) == kFg) ++matched;
    }
  EXPECT_GT(set, 10);
  EXPECT_EQ(matched, set) << "the symbol's glyph at the base font's advance, centred on its height";
  EXPECT_EQ(dc->font, guest::to_guest(font("SYSTEM"))) << "the DC's font is restored after a run";
  _deleteDC(dc);
}

// Both drivers that draw text themselves, held to the same glyphs: plain glyphs through the
// driver's device font, colour glyphs as device text from the font's glyph surface.
class DriverTextTest : public TextTest, public ::testing::WithParamInterface<const char*> {
 protected:
  bool opengl() const { return std::string(GetParam()) == "OpenGL"; }
  // Screen 1 as it stands.
  std::vector<u32> frame() {
    if (opengl()) return video::ogl::ogl_read_screen(0);
    const u32* p = video::sw::sw_frame_buffer(0);
    return std::vector<u32>(p, p + 640 * 480);
  }
};

TEST_P(DriverTextTest, DrawsTheWriterGlyphsThroughDeviceFontsAndDeviceText) {
  files_.software = !opengl();
  files_.opengl = opengl();
  load();
  FontObj* sys = font("SYSTEM");
  FontObj* prop = font("PROP");
  ASSERT_TRUE(sys->device_font1) << "plain glyphs become a device font";
  ASSERT_TRUE(prop->glyphs1);
  EXPECT_EQ(prop->glyphs1->storage, video::STORAGE_SURFACE) << "colour glyphs are a driver surface";
  DC* screen = _getscreenDC(nullptr);
  const Rect all{0, 0, 640, 480};
  _fillrectangleDC(screen, &all, 0);
  ASSERT_EQ(_lockDC(screen), 0);
  _setfontDC(screen, sys);
  _setfgcolorDC(screen, kFg);
  _setbkcolorDC(screen, kBg);
  EXPECT_EQ(_textlineDC(screen, 20, 10, "Hi, 42!"), 0);
  _setfontDC(screen, prop);
  EXPECT_EQ(_textlineDC(screen, 30, 60, "Hello, 42"), 0);
  // A line of every glyph of the colour font: the whole glyph surface is drawn from, as one texture.
  std::string every;
  const WriterFont& pm = metrics_.at("PROP");
  for (int c = pm.first; c < pm.first + int(pm.widths.size()); ++c)
    if (c != '\n' && pm.widths[size_t(c - pm.first)] > 0) every += char(c);
  const std::string first_half = every.substr(0, every.size() / 2), second_half = every.substr(every.size() / 2);
  EXPECT_EQ(_textlineDC(screen, 0, 100, first_half.c_str()), 0);
  EXPECT_EQ(_textlineDC(screen, 0, 140, second_half.c_str()), 0);
  _unlockDC(screen);
  const std::vector<u32> pixels = frame();
  ASSERT_EQ(pixels.size(), size_t(640 * 480));
  const Pixels px{pixels.data(), 640};
  expect_plain_line(px, 20, 10, "Hi, 42!", metrics_.at("SYSTEM"), restest::read_strip("SYSTEM"), "device font");
  const WriterStrip strip = restest::read_strip("PROP");
  expect_colour_line(px, 30, 60, "Hello, 42", pm, strip, "device text");
  // Kerning pairs never meet in the strip's order, so each glyph sits at its plain advance.
  expect_colour_line(px, 0, 100, first_half, pm, strip, "every glyph, first half");
  expect_colour_line(px, 0, 140, second_half, pm, strip, "every glyph, second half");
  // A system-memory DC is refused when the driver takes uploads.
  DC* mem = _creatememDC(10, 10, 32, 0);
  _setfontDC(mem, sys);
  EXPECT_EQ(_textlineDC(mem, 0, 0, "x"), -1);
  _deleteDC(mem);
}
INSTANTIATE_TEST_SUITE_P(Drivers, DriverTextTest, ::testing::Values("Software", "OpenGL"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(TextTest, ImagesUploadedToTheSoftwareDriverBlitExactlyAsThePngInputs) {
  files_.software = true;
  add_fixture("images.ovx", "zv5.ovx");
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  DC* screen = _getscreenDC(nullptr);
  u32* frame = video::sw::sw_frame_buffer(0);
  for (const char* name : {"OPAQUE", "PHOTO", "GREY"}) {
    auto* img = reinterpret_cast<ImageObj*>(_getobjecthandle(name, 1));
    ASSERT_NE(img, nullptr) << name;
    ASSERT_TRUE(img->dc1) << name;
    EXPECT_EQ(img->dc1->storage, video::STORAGE_SURFACE) << name;
    ASSERT_EQ(_bltDC(screen, 5, 7, img->width, img->height, img->dc1.get(), 0, 0, 0, 0, 0), 0) << name;
    const std::vector<u8> raw = restest::read_file(restest::data_path(std::string("png/") + name + ".argb"));
    ASSERT_EQ(raw.size(), size_t(img->width) * img->height * 4) << name;
    int wrong = 0;
    for (i32 y = 0; y < img->height; ++y)
      for (i32 x = 0; x < img->width; ++x) {
        u32 want;
        std::memcpy(&want, &raw[(size_t(y) * img->width + x) * 4], 4);
        if ((frame[size_t(y + 7) * 640 + x + 5] & 0xffffff) != (want & 0xffffff)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << name;
  }
}

TEST_F(TextTest, TheAuditGridIsDrawnInTheSystemFontAndClearingScreenOneEmptiesIt) {
  load();
  ASSERT_EQ(audittext(3, 2, kFg, kBg, "AB"), 0);
  DC* screen = _getscreenDC(nullptr);
  u32* pixels = restest::screen_pixels(0);
  std::memset(pixels, 0, 640 * 480 * 4);
  audit_draw(screen);
  const WriterFont& sys = metrics_.at("SYSTEM");
  const i32 cell = sys.widths[0];
  expect_plain_line(Pixels{pixels, 640}, 3 * cell, 2 * sys.height, "AB", sys, restest::read_strip("SYSTEM"), "audit grid");
  EXPECT_EQ(screen->bg_mode, video::BKMODE_TRANSPARENT);
  EXPECT_EQ(_clearDC(screen, 0xff000000u), 0);
  EXPECT_TRUE(audit_runs().empty()) << "screen 1 cleared to opaque black empties the grid";
}

class ConsoleTest : public TextTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConsoleTest, TheStartUpConsoleShowsTheVideoStartOnScreenOne) {
  files_.software = GetParam();
  ensure_video();
  const u32* pixels = GetParam() ? video::sw::sw_frame_buffer(0) : restest::screen_pixels(0);
  // "\fFound 1 video chip.\n": the F at the top left, the o next to it.
  for (int i = 0; i < 2; ++i) {
    const u8* glyph = console_glyph(u8("Fo"[i]));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(pixels[size_t(y) * 640 + i * 8 + x], (glyph[y] & (0x80 >> x)) ? 0xffffffffu : 0u) << i << ": " << x << "," << y;
  }
  i32 column, row;
  console_cursor(column, row);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 0);
}
INSTANTIATE_TEST_SUITE_P(Drivers, ConsoleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Software" : "Memory"; });

}  // namespace
