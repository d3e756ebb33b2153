// Windows: their records, text and layout, the limits, and the display-manager seam they are
// painted through (a recording stand-in here).
#include <string>
#include <vector>

#include "ovx/res/objects.h"
#include "ovx/res/text_draw.h"
#include "ovx/res/window.h"
#include "ovx/test_seams.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::ResTest;

// Creates windows and checks what they store, what they ask of the display manager and what they
// paint. The fixture installs a display whose callbacks only write to a shared list of items, so a
// test can read back each request and call a window's paint callback itself. That list outlives a
// test and is emptied in SetUp, before any window is made. One test swaps in an empty display to
// reach the path where a window draws straight onto its screen.
struct Item {
  i32 x, y, mode;
  u32 blend;
  i32 priority, screens;
  WinPaint paint;
  bool removed = false;
  int invalidated = 0;
};
std::vector<Item>& items() {
  static std::vector<Item> v;
  return v;
}

WindowDisplay recording_display() {
  WindowDisplay d;
  d.add_callback_item = [](i32 x, i32 y, WinPaint paint, i32 mode, u32 blend, i32 priority, i32 screens) -> u32 {
    items().push_back({x, y, mode, blend, priority, screens, paint});
    // The handle is the index plus one: the first item gets 1. That leaves 0 for a window without
    // an item, as the last test expects of w->item.
    return u32(items().size());
  };
  d.remove_item = [](u32 item) {
    // The item is only marked, not erased, because erasing would shift the indices behind the
    // later handles.
    items()[item - 1].removed = true;
    return 0;
  };
  // Returns the running count, so the 1 that _invalidatewin gives further down proves that the
  // call came through here once.
  d.invalidate_item = [](u32 item, const Rect*) { return ++items()[item - 1].invalidated; };
  d.set_item_mode = [](u32 item, i32 mode) {
    items()[item - 1].mode = mode;
    return 0;
  };
  // The added 1000 makes the value read back differ from the one requested, so a window that
  // merely kept its argument would fail: 7 must become 1007.
  d.item_priority = [](u32 item) { return items()[item - 1].priority + 1000; };
  return d;
}

class WindowTest : public ResTest {
 protected:
  void SetUp() override {
    ResTest::SetUp();
    items().clear();
    test_seams().window_display = recording_display();
    add_fixture("res.ovx", "zv5.ovx");
    ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  }
  void TearDown() override {
    test_seams().window_display.reset();
    ResTest::TearDown();
  }
  FontObj* system() { return reinterpret_cast<FontObj*>(_getobjecthandle("SYSTEM", kLookupFont)); }
};

TEST_F(WindowTest, AWindowIsAnItemOfItsScreenWithADcThatStoresText) {
  Win* top = _createwin(10, -20, 200, 50, 7);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].screens, 2) << "a negative y is the second screen";
  EXPECT_EQ(items()[0].priority, 7);
  EXPECT_EQ(top->priority, 1007) << "the priority is read back from the item";
  // The top bit asks for a window without a semaphore, so both kinds of window go through _lockwin
  // below.
  Win* w = _createwin(0, 0, 160, 80, 0x80000000u | 3);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(items()[1].screens, 1);
  // The pointer difference equals the slot number because `top`, the first window of the test,
  // holds slot 0; here it is 1.
  EXPECT_EQ(items()[1].blend, u32(w - top)) << "the blend word is the window's slot";
  EXPECT_EQ(_lockwin(w), 0) << "no semaphore: no wait";
  EXPECT_EQ(_unlockwin(w), 0);
  EXPECT_EQ(_lockwin(top), 0);
  EXPECT_EQ(_unlockwin(top), 0);

  DC* dc = _getwinDC(w);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->storage, video::STORAGE_WINDOW);
  EXPECT_EQ(dc->width, 160);
  ASSERT_EQ(_setfontDC(dc, system()), nullptr);
  // A fixed font counts cells: column -1 centres, row 2 is two font heights down.
  ASSERT_EQ(_outtextDC(dc, -1, 2, "Centre"), 0);
  EXPECT_STREQ(w->text, "Centre");
  // 12 is the 4 of a placed text plus 8 for centring. The rectangle then spans the full width, 0
  // to 160, instead of starting at a column.
  EXPECT_EQ(w->format, 12u);
  EXPECT_EQ(w->text_rect.top, 2 * system()->height);
  EXPECT_EQ(w->text_rect.left, 0);
  EXPECT_EQ(w->text_rect.right, 160);
  ASSERT_EQ(_outtextDC(dc, 3, 0, "Left"), 0);
  EXPECT_EQ(w->text_rect.left, 3 * system()->fixed_width);
  EXPECT_EQ(w->format, 4u);
  // Of the negative columns only -1 has a meaning, so -2 is refused.
  EXPECT_EQ(_outtextDC(dc, -2, 0, "x"), -1);
  EXPECT_EQ(_outtextDC(dc, 0, 0, ""), -1);

  // The paint callback draws the stored text where the item is.
  DC* target = _creatememDC(300, 200, 32, 0);
  _setfgcolorDC(dc, 0x00ff00);
  _setbkmodeDC(dc, video::BKMODE_TRANSPARENT);
  ASSERT_EQ(_drawtextDC(dc, "Hi", -1, nullptr, 0), 0);
  // The blend word is all that tells the callback which window to paint, so it must be the one
  // recorded at creation.
  items()[1].paint(target, 40, 50, 0, items()[1].blend);
  DC* reference = _creatememDC(300, 200, 32, 0);
  _setfontDC(reference, system());
  _setfgcolorDC(reference, 0x00ff00);
  _setbkmodeDC(reference, video::BKMODE_TRANSPARENT);
  _textlineDC(reference, 40, 50, "Hi");
  EXPECT_EQ(std::memcmp(target->pixels.get(), reference->pixels.get(), 300 * 200 * 4), 0)
      << "the window's text at the item's place, in the window DC's font and colours";
  // Two blank pictures would also compare equal, so some pixels must have the text colour.
  int lit = 0;
  for (i32 i = 0; i < 300 * 200; ++i) lit += reinterpret_cast<u32*>(target->pixels.get())[i] == 0x00ff00;
  EXPECT_GT(lit, 10);

  // A fill empties the text; an empty text paints nothing.
  const Rect all{0, 0, 160, 80};
  EXPECT_EQ(_fillrectangleDC(dc, &all, 0), 0);
  EXPECT_STREQ(w->text, "");
  std::memset(target->pixels.get(), 0, 300 * 200 * 4);
  items()[1].paint(target, 40, 50, 0, items()[1].blend);
  for (i32 i = 0; i < 300 * 200; ++i) ASSERT_EQ(reinterpret_cast<u32*>(target->pixels.get())[i], 0u);
  items()[1].paint(target, 0, 0, 0, 500);  // a blend word outside the slots is ignored

  EXPECT_EQ(_invalidatewin(w, nullptr), 1);
  EXPECT_EQ(_setwinmode(w, 5), 0);
  EXPECT_EQ(items()[1].mode, 5);
  EXPECT_EQ(window_count(), 2);
  EXPECT_EQ(_destroywin(w), 0);
  EXPECT_TRUE(items()[1].removed);
  EXPECT_EQ(window_count(), 1);
  EXPECT_EQ(_getwinDC(w), nullptr) << "a destroyed window is refused";
  EXPECT_EQ(_drawtextDC(dc, "x", -1, nullptr, 0), -1) << "and so is its DC";
  _deleteDC(target);
  _deleteDC(reference);
}

TEST_F(WindowTest, LimitsPanicWithoutOverrunningAnything) {
  Win* w = _createwin(0, 0, 100, 20, 0);
  ASSERT_NE(w, nullptr);
  const std::string longer(150, 'x');
  // An overlong text is cut and reported through a panic, yet the call still returns 0.
  EXPECT_EQ(_drawtextDC(_getwinDC(w), longer.c_str(), -1, nullptr, 0), 0);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Window text too long"), std::string::npos);
  EXPECT_EQ(std::string(w->text), std::string(kWinTextSize - 1, 'x')) << "the field keeps its terminator";
  EXPECT_EQ(_drawtextDC(_getwinDC(w), "abcdef", 3, nullptr, 0), 0);
  EXPECT_STREQ(w->text, "abc");
  // Starts at 1 because `w` already holds one slot; after the loop the table is full.
  for (int i = 1; i < kMaxWindows; ++i) ASSERT_NE(_createwin(0, i, 10, 10, 0x80000000u), nullptr) << i;
  EXPECT_EQ(_createwin(0, 0, 10, 10, 0), nullptr);
  ASSERT_EQ(panics_.size(), 2u);
  EXPECT_NE(panics_[1].find("Max. number of windows exceeded"), std::string::npos);
  EXPECT_EQ(_lockwin(reinterpret_cast<Win*>(w->text)), -1) << "an address that is not a window";
  // An address inside a slot whose text holds the magic word is still not a window.
  const u32 magic = kWinMagic;
  // The zeros after the four magic bytes end the text, as a length of -1 means up to the
  // terminator.
  char forged[8] = {};
  std::memcpy(forged, &magic, 4);
  ASSERT_EQ(_drawtextDC(_getwinDC(w), forged, -1, nullptr, 0), 0);
  EXPECT_EQ(_lockwin(reinterpret_cast<Win*>(w->text)), -1);
}

TEST_F(WindowTest, WithoutADisplayManagerAnInvalidatedWindowIsDrawnOntoItsScreen) {
  // An empty display has no callbacks at all. It must replace the recording one before the window
  // is created, or the window would get an item.
  test_seams().window_display = WindowDisplay{};
  Win* w = _createwin(30, 40, 100, 20, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->item, 0u);
  DC* dc = _getwinDC(w);
  _setfontDC(dc, system());
  _setfgcolorDC(dc, 0x0000ff);
  EXPECT_EQ(_drawtextDC(dc, "kept", -1, nullptr, 0), 0);
  EXPECT_STREQ(w->text, "kept");
  u32* screen = restest::screen_pixels(0);
  // Cleared after the text is set, so whatever is lit later was drawn by _invalidatewin.
  std::memset(screen, 0, 640 * 480 * 4);
  EXPECT_EQ(_invalidatewin(w, nullptr), 0);
  int lit = 0, outside = 0;
  for (i32 y = 0; y < 480; ++y)
    for (i32 x = 0; x < 640; ++x) {
      // The window's 100 by 20 pixels at (30, 40), right and bottom edges excluded: x 30 to 129, y
      // 40 to 59.
      const bool in = x >= 30 && x < 130 && y >= 40 && y < 60;
      if ((screen[y * 640 + x] & 0xffffff) == 0x0000ff) (in ? lit : outside)++;
    }
  EXPECT_GT(lit, 10) << "the text at the window's place";
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(_destroywin(w), 0);
}

}  // namespace
