// The two kinds of text, as one scenario each that both drivers draw: glyphs of a driver font
// over the background colour, and device text from a font's glyph surface, with kerning, the clip
// rectangle and a line feed. `pixel(x, y)` reads the screen after the drawing (0xRRGGBB compared).
#pragma once

#include <functional>

#include "video/kernel_port.h"
#include "video_fixture.h"

namespace videotest {

using PixelReader = std::function<u32(int x, int y)>;

inline void lock_and(DC* s, const std::function<void()>& draw) {
  ASSERT_EQ(ovx::_lockDC(s), 0);
  draw();
  ovx::_unlockDC(s);
}

// A 1-bpp sheet with two 3 x 2 glyphs ('A' all set, 'B' only its left column), "ABA" drawn red on
// blue at (10, 10) with advances of 4. Returns with the font freed.
inline void glyph_scenario(const video::VideoDriver* d, DC* s, const PixelReader& pixel) {
  DC* sheet = ovx::_creatememDC(6, 2, 1, 0);
  ASSERT_NE(sheet, nullptr);
  u8* bits = static_cast<u8*>(guest::host_ptr(sheet->pixels.address));
  bits[0] = 0xF0;  // 1111 0000: A's three pixels, B's first
  bits[1] = 0xF0;
  u16 table[2 * 4] = {0, 0, 3, 2, 3, 0, 3, 2};
  video::DriverFont* font = d->createfont(s, sheet, 'A', 2, table);
  ovx::_deleteDC(sheet);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->magic, video::kDriverFontMagic);
  ovx::_setfgcolorDC(s, 0x00ff0000);
  ovx::_setbkcolorDC(s, 0x000000ff);
  const u8 text[] = {'A', 'B', 'A'};
  const u8 advances[] = {4, 4, 4};
  Rect r{10, 10, 22, 12};
  lock_and(s, [&] { EXPECT_EQ(d->drawglyphs(s, &r, text, 3, font, advances), 0); });
  EXPECT_EQ(pixel(10, 10) & 0xffffff, 0xff0000u);
  EXPECT_EQ(pixel(13, 10) & 0xffffff, 0x0000ffu) << "the gap between glyphs keeps the background";
  EXPECT_EQ(pixel(14, 11) & 0xffffff, 0xff0000u);
  EXPECT_EQ(pixel(15, 11) & 0xffffff, 0x0000ffu) << "B's empty pixels";
  EXPECT_EQ(d->freefont(font), 0);
}

// Glyphs of width 2 from a white 8 x 4 glyph surface, kerning 1, clip right edge at 6: "ab\nc" at
// the origin of a black screen.
inline void device_text_scenario(const video::VideoDriver* d, DC* s, std::vector<DC*>* dcs, const PixelReader& pixel) {
  EXPECT_EQ(d->devicetext(s, 0, 0, "abc"), -1) << "no font access, no font";
  static DC* glyphs = nullptr;
  glyphs = ovx::_createcompatibleDC(s, 8, 4, 0);
  ASSERT_NE(glyphs, nullptr);
  dcs->push_back(glyphs);
  std::vector<u32> sheet(32, 0xffffffff);
  ovx::_uploadimageDC(glyphs, reinterpret_cast<const u8*>(sheet.data()), 32, 8, 4, video::kNoKey, nullptr, nullptr);
  static const video::FontAccess access = {
      [](u32, bool) { return glyphs; },
      [](u32, u8 c, i32* x, i32* y) {
        *x = (c - 'a') * 2;
        *y = 0;
        return true;
      },
      [](u32, u8) { return 2; },
      [](u32, u8, u8) { return 1; },
      [](u32) { return 4; },
  };
  const video::KernelPort* kernel = video::kernel_port();
  video::KernelPort with_fonts = kernel ? *kernel : video::KernelPort{};
  with_fonts.fonts = &access;
  video::set_kernel_port(&with_fonts);
  s->font = 1;
  s->clip = {0, 0, 6, 480};
  lock_and(s, [&] { EXPECT_EQ(d->devicetext(s, 0, 0, "ab\nc"), 0); });
  video::set_kernel_port(kernel);
  s->clip = {0, 0, 640, 480};
  s->font = 0;
  EXPECT_EQ(pixel(0, 0) & 0xffffff, 0xffffffu);
  EXPECT_EQ(pixel(2, 0) & 0xffffff, 0u) << "the kerning moves the second glyph";
  EXPECT_EQ(pixel(4, 3) & 0xffffff, 0xffffffu);
  EXPECT_EQ(pixel(6, 0) & 0xffffff, 0u) << "the clip rectangle and the line feed end the text";
}

}  // namespace videotest
