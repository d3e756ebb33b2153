/*
 * Holds one record of window positions in memory and moves it between the host's store and the
 * callers that place the windows. wndpos_start comes first because it wipes the state;
 * wndpos_set_dialog_size must come before wndpos_init, since the default layout uses the dialog's
 * size. wndpos_init then fills the record from the store or from that layout, wndpos_get and
 * wndpos_set work on it by point number, and wndpos_save_current adds the checksum and writes it
 * out.
 */
#include "frontend/window_placement.h"

#include <cstdio>
#include <cstring>

namespace frontend {
namespace {

constexpr int kMinDesktopW = 640, kMinDesktopH = 480;
constexpr int kTwoScreenGap = 20;  // room the dialog needs below two stacked game windows

struct State {
  WndPosHost host;
  WndPosRecord record{};
  WndSize dialog;
  WndSize game;
  int caption = 0;
  bool two_screens = false;
  bool saving = false;  // a game window was made: the record is worth keeping
};

State& state() {
  static State s;
  return s;
}

WndSize desktop_size() {
  const State& s = state();
  return s.host.desktop ? s.host.desktop() : WndSize{};
}

// Added as unsigned numbers, so large or negative coordinates wrap instead of overflowing a signed
// integer.
i32 record_sum(const WndPosRecord& r) {
  u32 sum = u32(r.desktop_w) + u32(r.desktop_h);
  for (const auto& p : r.points) sum += u32(p[0]) + u32(p[1]);
  return i32(sum);
}

std::string current_value_name() {
  WndSize d = desktop_size();
  return wndpos_value_name(state().two_screens ? 2 : 1, d.w, d.h);
}

}  // namespace

// An all-zero record would match its own sum of 0, so a zero sum is refused.
bool wndpos_check(const WndPosRecord& r) { return r.sum != 0 && r.sum == record_sum(r); }
void wndpos_set_sum(WndPosRecord* r) { r->sum = record_sum(*r); }

std::string wndpos_value_name(int screens, int desktop_w, int desktop_h) {
  char name[64];
  std::snprintf(name, sizeof name, "WndPos%dScreens_%dx%d", screens, desktop_w, desktop_h);
  return name;
}

WndPosRecord wndpos_default_layout(WndSize desktop, WndSize game, int caption, bool two_screens, WndSize dialog) {
  WndPosRecord r{};
  r.desktop_w = desktop.w;
  r.desktop_h = desktop.h;
  auto set = [&](int point, int x, int y) {
    r.points[point][0] = x;
    r.points[point][1] = y;
  };
  if (two_screens) {
    set(kPointScreen2, 0, 0);
    set(kPointScreen1, 0, game.h - caption);
    // With game windows 510 high and a 30 pixel caption, a 1080 high desktop has room (1040
    // needed) and the dialog starts at 990, the lower window's bottom edge.
    if (desktop.h < 2 * game.h + kTwoScreenGap) set(kPointDialog, desktop.w - dialog.w, desktop.h - dialog.h);
    else set(kPointDialog, (game.w - dialog.w) / 2, 2 * game.h - caption);
  } else {
    set(kPointScreen1, 0, 0);
    set(kPointDialog, (game.w - dialog.w) / 2, game.h);
  }
  set(kPointIndicators, game.w, 0);
  return r;
}

void wndpos_start(WndPosHost host) {
  State& s = state();
  s = State{};
  s.host = std::move(host);
}

int wndpos_set_dialog_size(int w, int h) {
  State& s = state();
  s.dialog = {w, h};
  WndSize d = desktop_size();
  if (d.w <= kMinDesktopW || d.h <= kMinDesktopH) return 1;
  s.saving = false;
  return 0;
}

void wndpos_init(int game_w, int game_h, int caption, bool two_screens) {
  State& s = state();
  s.game = {game_w, game_h};
  s.caption = caption;
  // Set before the load below, because current_value_name reads the screen count from the state.
  s.two_screens = two_screens;
  WndSize d = desktop_size();
  WndPosRecord loaded{};
  bool found = false;
  if (s.host.load) {
    if (std::optional<WndPosBytes> bytes = s.host.load(current_value_name())) {
      std::memcpy(&loaded, bytes->data(), sizeof loaded);
      found = true;
    }
  }
  if (found && wndpos_check(loaded) && loaded.desktop_w == d.w && loaded.desktop_h == d.h) s.record = loaded;
  else s.record = wndpos_default_layout(d, s.game, caption, two_screens, s.dialog);
  s.saving = true;
}

std::array<int, 2> wndpos_get(int point) {
  if (point < 0 || point >= kWndPoints) return {0, 0};
  const auto& p = state().record.points[point];
  return {p[0], p[1]};
}

void wndpos_set(int point, int x, int y) {
  if (point < 0 || point >= kWndPoints) return;
  state().record.points[point][0] = x;
  state().record.points[point][1] = y;
}

bool wndpos_save_current() {
  State& s = state();
  if (!s.saving || !s.host.save) return false;
  // wndpos_set leaves the sum stale, so it is computed afresh just before the bytes are copied.
  wndpos_set_sum(&s.record);
  WndPosBytes bytes;
  std::memcpy(bytes.data(), &s.record, sizeof s.record);
  return s.host.save(current_value_name(), bytes);
}

}  // namespace frontend
