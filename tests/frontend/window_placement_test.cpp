// Window placement without a toolkit: the default layouts, the record's check, and a store in memory
// standing for the host's settings.
#include "frontend/window_placement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace frontend;

namespace {

using Point = std::array<int, 2>;

struct Placement : ::testing::Test {
  // Stands for a program run: it installs new callbacks but leaves store_ alone, so a second call
  // within a test finds what the first one saved. The callbacks capture this and must not be
  // called once the fixture is gone.
  void start(WndSize desktop) {
    desktop_ = desktop;
    wndpos_start({.desktop = [this] { return desktop_; },
                  .load = [this](const std::string& name) -> std::optional<WndPosBytes> {
                    // A name never saved gives nullopt rather than empty bytes, so a first run can
                    // be told from a stored record.
                    auto it = store_.find(name);
                    if (it == store_.end()) return std::nullopt;
                    return it->second;
                  },
                  .save = [this](const std::string& name, const WndPosBytes& bytes) {
                    store_[name] = bytes;
                    return true;
                  }});
  }
  WndSize desktop_;
  std::map<std::string, WndPosBytes> store_;
};

TEST(WindowLayout, DefaultsKeepTheWindowsApart) {
  const WndSize game{646, 505};  // 640 x 480 inside a frame with a 25-pixel caption
  const WndSize dialog{700, 300};
  const struct {
    const char* name;
    WndSize desktop;
    bool two;
    // With the 700-wide dialog under the 646-wide game window, centring gives (646 - 700) / 2 =
    // -27, so a negative x is expected. With two screens, screen 1 sits at 505 - 25 = 480 and the
    // dialog at 480 + 505 = 985. The corner case is 1280 - 700 = 580 and 1024 - 300 = 724.
    Point dialog, screen1, screen2, panel;
  } cases[] = {
      {"one screen: the dialog centred below the game window", {1280, 1024}, false, {-27, 505}, {0, 0}, {0, 0}, {646, 0}},
      {"two screens with room: the dialog below both", {1600, 1200}, true, {-27, 985}, {0, 480}, {0, 0}, {646, 0}},
      {"two screens on a low desktop: the dialog in its bottom-right corner", {1280, 1024}, true, {580, 724}, {0, 480},
       {0, 0}, {646, 0}},
  };
  for (const auto& c : cases) {
    WndPosRecord r = wndpos_default_layout(c.desktop, game, 25, c.two, dialog);
    EXPECT_EQ(r.desktop_w, c.desktop.w) << c.name;
    EXPECT_EQ((Point{r.points[kPointDialog][0], r.points[kPointDialog][1]}), c.dialog) << c.name;
    EXPECT_EQ((Point{r.points[kPointScreen1][0], r.points[kPointScreen1][1]}), c.screen1) << c.name;
    EXPECT_EQ((Point{r.points[kPointScreen2][0], r.points[kPointScreen2][1]}), c.screen2) << c.name;
    EXPECT_EQ((Point{r.points[kPointIndicators][0], r.points[kPointIndicators][1]}), c.panel) << c.name;
  }
}

TEST(WindowLayout, ARecordIsValidWhenItsSumMatchesAndIsNotZero) {
  WndPosRecord r{};
  EXPECT_FALSE(wndpos_check(r)) << "a zero record, although its sum matches";
  r = wndpos_default_layout({1024, 768}, {640, 505}, 25, false, {600, 250});
  wndpos_set_sum(&r);
  EXPECT_TRUE(wndpos_check(r));
  // The point changes without its sum being set again, so a difference of one is enough to fail
  // the check.
  r.points[kPointDialog][1] += 1;
  EXPECT_FALSE(wndpos_check(r));
  EXPECT_EQ(wndpos_value_name(2, 1280, 1024), "WndPos2Screens_1280x1024");
}

TEST_F(Placement, TheDesktopMustBeLargerThan640By480) {
  // Both sides must exceed the limit: 800 x 480 and 640 x 600 each fail on one side only. The call
  // returns 1 when it refuses and 0 when it accepts.
  for (auto [w, h, refused] : {std::tuple{640, 480, 1}, {800, 480, 1}, {640, 600, 1}, {800, 600, 0}}) {
    start({w, h});
    EXPECT_EQ(wndpos_set_dialog_size(600, 250), refused) << w << "x" << h;
  }
}

TEST_F(Placement, PositionsAreKeptPerScreenCountAndDesktop) {
  start({1280, 1024});
  wndpos_set_dialog_size(600, 250);
  wndpos_set(kPointDialog, 5, 5);
  EXPECT_FALSE(wndpos_save_current()) << "nothing is saved before a game window was made";
  EXPECT_TRUE(store_.empty());

  wndpos_init(646, 505, 25, false);
  // The init replaces the 5, 5 set before it. The x comes from the dialog size given earlier: (646
  // - 600) / 2 = 23.
  EXPECT_EQ(wndpos_get(kPointDialog), (Point{23, 505})) << "the default layout";
  wndpos_set(kPointDialog, 300, 600);
  wndpos_set(kPointScreen1, 10, 20);
  // An index that names no point reads as 0, 0.
  EXPECT_EQ(wndpos_get(7), (Point{0, 0}));
  wndpos_set(7, 1, 1);  // ignored
  ASSERT_TRUE(wndpos_save_current());
  ASSERT_EQ(store_.count("WndPos1Screens_1280x1024"), 1u);

  // The next run on this desktop finds them again; another desktop lays out afresh and leaves them.
  start({1280, 1024});
  wndpos_set_dialog_size(600, 250);
  wndpos_init(646, 505, 25, false);
  EXPECT_EQ(wndpos_get(kPointDialog), (Point{300, 600}));
  EXPECT_EQ(wndpos_get(kPointScreen1), (Point{10, 20}));
  start({1024, 768});
  wndpos_set_dialog_size(600, 250);
  wndpos_init(646, 505, 25, false);
  EXPECT_EQ(wndpos_get(kPointDialog), (Point{23, 505}));
  wndpos_save_current();
  // One entry per desktop size: the 1024 x 768 save added its own.
  EXPECT_EQ(store_.size(), 2u);

  // A damaged record is not used.
  store_["WndPos1Screens_1280x1024"][8] ^= 1;
  start({1280, 1024});
  wndpos_set_dialog_size(600, 250);
  wndpos_init(646, 505, 25, false);
  // One flipped bit brings back the default 23, 505 instead of the saved 300, 600.
  EXPECT_EQ(wndpos_get(kPointDialog), (Point{23, 505}));
}

}  // namespace
