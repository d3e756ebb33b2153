// Transitions: an image a scene shows leaves the screen in a timed effect. `_addtransition` hands
// the image's item to a new image scene carrying a transition record; the pass runs one step of
// the effect per flyback while it runs. On a driver with the shaped transition blits the wipe's
// diagonals, the iris, the doors and the cells are drawn by a paint-callback item through those
// blits; elsewhere they erase pixels of a private copy of the picture.
//
// Amounts per step are in thousandths of a pixel (or of a degree, a cell, an alpha level), so the
// fraction a step leaves carries into the next one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/guest_memory.h"
#include "ovx/kernel/video.h"
#include "ovx/scene/dm_private.h"
#include "ovx/scene/scene_private.h"

namespace ovx {
namespace scene {
namespace {

// Record words.
enum Word : int {
  kState = 0, kKind = 1, kVariant = 2, kDuration = 3, kCallback = 12, kCellList = 13, kCellFlags = 14,
};
constexpr u32 kItemMode = video::BLIT_SRC_ALPHA;
constexpr u32 kFadeMode = video::BLIT_CONST_ALPHA;
constexpr u32 kYuvCopy = 5;  // the blit kind that copies a 'YUV' frame
constexpr i32 kFullTurn = 100000;
// The cell mask of the shaped blit draws at most this many cells; a finer grid is made coarser.
constexpr i64 kMaxCells = 1 << 16;

struct Cell {
  i32 number, x, y;
};
static_assert(sizeof(Cell) == 12);

// Where the driver draws shaped quads itself (the OpenGL driver: it uploads textures and says
// so with its own capability bit). The software driver reports the upload bit as well but has no
// shaped blits; there the effects erase pixels.
bool shaped_blits() {
  DC* screen = _getscreenDC(nullptr);
  const u32 caps = _getcapsDC(screen);
  const video::ScreenCtx* ctx = screen ? screen->screen.get() : nullptr;
  return (caps & video::CAP_UPLOAD) && (caps & video::CAP_OGL_2000) && ctx && ctx->driver && ctx->driver->shapedblit;
}

i64 isqrt(i64 v) {
  if (v <= 0) return 0;
  i64 r = i64(std::sqrt(double(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Adds `amount` thousandths to the remainder word; the whole units are returned.
i64 accumulate(i32& remainder, i64 amount) {
  const i64 total = amount + remainder;
  remainder = i32(total % 1000);
  return total / 1000;
}

Cell* cell_list(const TransitionRecord& r) {
  return r.w[kCellList] ? static_cast<Cell*>(guest::host_ptr(u32(r.w[kCellList]))) : nullptr;
}
u32* cell_flags(const TransitionRecord& r) {
  return r.w[kCellFlags] ? static_cast<u32*>(guest::host_ptr(u32(r.w[kCellFlags]))) : nullptr;
}

void free_arrays(TransitionRecord& r) {
  ovx_free(cell_list(r));
  ovx_free(cell_flags(r));
  r.w[kCellList] = r.w[kCellFlags] = 0;
}

void remove_callback(TransitionRecord& r) {
  if (r.w[kCallback] >= 0) _removeitemDM(r.w[kCallback]);
  r.w[kCallback] = -1;
}

i32& entry_item(Scene& s) {
  if (s.entry_items.empty()) s.entry_items.assign(1, -1);
  return s.entry_items[0];
}

// ---- The private copy ----------------------------------------------------------------------------

// The image's DC for one screen: the first screen's, or the second's.
DC* image_dc(const ImageObj* image, bool second) {
  DC* dc1 = image->dc1 ? image->dc1.get() : nullptr;
  DC* dc2 = image->dc2 ? image->dc2.get() : nullptr;
  return second ? (dc2 ? dc2 : dc1) : (dc1 ? dc1 : dc2);
}

// Draws the picture into the private copy again.
void redraw_copy(DC* copy, const ImageObj* image) {
  if (!copy) return;
  const video::ScreenCtx* ctx = copy->screen.get();
  DC* source = image_dc(image, ctx && !ctx->is_first);
  if (!source) return;
  _flushDC(copy);
  const u32 kind = source->format == video::FORMAT_YUV ? kYuvCopy : u32(video::BLIT_COPY);
  _bltDC(copy, 0, 0, copy->width, copy->height, source, 0, 0, kind, 0, video::kNoKey);
}

void erase_pixel(DC* dc, i32 x, i32 y) {
  if (x >= 0 && y >= 0 && x < dc->width && y < dc->height) _setpixelDC(dc, x, y, 0);
}

// A rectangle of the copy made transparent: straight into its pixels where it has them, else
// through the driver's pixel writes.
void erase_rect(DC* dc, Rect r) {
  const Rect whole{0, 0, dc->width, dc->height};
  if (!_intersectrect(&r, &whole, &r)) return;
  if (_fillrectmemDC(dc, &r, 0) == 0) return;
  for (i32 y = r.top; y < r.bottom; ++y)
    for (i32 x = r.left; x < r.right; ++x) _setpixelDC(dc, x, y, 0);
}

// The midpoint circle of radius r about (cx, cy), each point two pixels high.
void erase_circle(DC* dc, i32 cx, i32 cy, i32 r) {
  auto plot = [&](i32 x, i32 y) {
    erase_pixel(dc, x, y);
    erase_pixel(dc, x, y + 1);
  };
  i32 x = r, y = 0, err = 1 - r;
  while (x >= y) {
    for (i32 sx : {-1, 1})
      for (i32 sy : {-1, 1}) plot(cx + sx * x, cy + sy * y), plot(cx + sx * y, cy + sy * x);
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
}

// One anti-diagonal of the copy, counted from the variant's corner: the pixels (u, v) with
// u + v = line, u the columns and v the rows away from the corner.
void erase_diagonal(DC* dc, i32 variant, i32 w, i32 h, i32 line) {
  const bool from_right = variant == 5 || variant == 7, from_bottom = variant == 1 || variant == 7;
  const i32 first = std::max(0, line - (w - 1));
  for (i32 v = first; v < h && v <= line; ++v) {
    const i32 u = line - v;
    erase_pixel(dc, from_right ? w - 1 - u : u, from_bottom ? h - 1 - v : v);
  }
}

// ---- Shaped blits ----------------------------------------------------------------------------------

// Draws the remaining picture of a running transition through the driver's shaped blits; the blend
// argument is the scene id.
void paint(DC* target, i32 x, i32 y, i32 mode, u32 id) {
  Scene* s = live(i32(id));
  if (!s || !s->transition.record || !target || s->tag() != kTagImage) return;
  const TransitionRecord& r = *s->transition.record;
  const video::ScreenCtx* ctx = target->screen.get();
  if (!ctx || !ctx->driver || !ctx->driver->shapedblit) return;
  const auto* image = reinterpret_cast<const ImageObj*>(s->object);
  DC* source = ctx->is_first ? (image->dc1 ? image->dc1.get() : nullptr) : (image->dc2 ? image->dc2.get() : nullptr);
  if (!source) return;
  const i32 w = source->width, h = source->height;
  const u32 m = u32(mode);
  auto blit = [&](i32 shape, i32 p1, i32 p2, const u32* mask = nullptr) {
    ctx->driver->shapedblit(target, x, y, w, h, source, 0, 0, m, 0, 0, shape, p1, p2, mask);
  };
  switch (r.w[kKind]) {
    case kTransitionWipe: blit(video::SHAPE_WIPE, r.w[kVariant], r.w[7]); break;
    case kTransitionIris: blit(video::SHAPE_IRIS, r.w[6], r.w[kVariant] == 0 ? 1 : 0); break;
    case kTransitionCells:
      if (const u32* flags = cell_flags(r)) blit(video::SHAPE_CELLS, r.w[8], r.w[9], flags);
      break;
    case kTransitionDoors:
      if (r.w[kVariant] == 0) blit(video::SHAPE_BAND, 1, r.w[11]);
      else blit(video::SHAPE_DOORS, r.w[8], r.w[7]);
      break;
    default: break;
  }
}

// The first step of an effect drawn by shaped blits: a callback item takes the picture's place.
void add_callback(i32 id) {
  Scene& s = state()->table[size_t(id)];
  TransitionRecord& r = *s.transition.record;
  if (r.w[kCallback] >= 0 || entry_item(s) < 0) return;
  Rect rect;
  if (_getitemrectDM(entry_item(s), &rect) != 0) return;
  const i32 item = _addcallbackitemDM(rect.left, rect.top, paint, kItemMode, u32(id), absolute_priority(id),
                                      rect.top < 0 ? 2 : 1);
  if (item < 0) return;
  _invalidateitemDM(item);
  _hideitemDM(entry_item(s));
  r.w[kCallback] = item;
}

// ---- Effects ------------------------------------------------------------------------------------------
// Each returns true when the effect is complete.

struct Step {
  i32 id;
  Scene& s;
  TransitionRecord& r;
  i32 w, h;
  i64 period;  // of a flyback, microseconds
  bool first;
  bool shaped;  // no private copy was made: the shaped blits draw what erasing would leave

  i32& word(int n) { return r.w[n]; }
  i32 variant() const { return r.w[kVariant]; }
  i64 duration() const { return r.w[kDuration]; }
  i32 item() { return entry_item(s); }
  DC* copy() const { return s.transition.dc; }
  void clip(const Rect& c) { _setitemclipDM(item(), &c); }
};

bool slide(Step& t) {
  static constexpr i32 kDirections[8][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
  const i64 dx = accumulate(t.word(6), t.period * t.w / t.duration());
  const i64 dy = accumulate(t.word(7), t.period * t.h / t.duration());
  if (dx == 0 && dy == 0) return false;
  const bool listed = t.variant() >= 0 && t.variant() < 8;
  const i32 sx = listed ? kDirections[t.variant()][0] : 0, sy = listed ? kDirections[t.variant()][1] : 0;
  t.word(4) += i32(sx * dx);
  t.word(5) += i32(sy * dy);
  const i32 ox = std::abs(t.word(4)), oy = std::abs(t.word(5));
  Rect c{0, 0, t.w, t.h};
  if (sy < 0) c.top = oy;
  if (sy > 0) c.bottom = t.h - oy;
  if (sx < 0) c.left = ox;
  if (sx > 0) c.right = t.w - ox;
  t.clip(c);
  t.s.moved = true;
  return (sy != 0 && oy >= t.h) || (sx != 0 && ox >= t.w);
}

bool wipe(Step& t) {
  const i32 v = t.variant();
  const bool diagonal = v & 1;
  if (diagonal && t.shaped && t.first) add_callback(t.id);
  const i64 extent = v == 0 || v == 4 ? t.h : diagonal ? t.w + t.h : t.w;
  const i64 steps = accumulate(t.word(6), t.period * extent / t.duration());
  if (steps == 0) return false;
  switch (v) {
    case 0: t.word(5) += i32(steps); t.clip({0, 0, t.w, t.h - t.word(5)}); return t.word(5) >= t.h;
    case 4: t.word(5) += i32(steps); t.clip({0, t.word(5), t.w, t.h}); return t.word(5) >= t.h;
    case 2: t.word(4) += i32(steps); t.clip({t.word(4), 0, t.w, t.h}); return t.word(4) >= t.w;
    case 6: t.word(4) += i32(steps); t.clip({0, 0, t.w - t.word(4), t.h}); return t.word(4) >= t.w;
    case 1: case 3: case 5: case 7:
      if (t.shaped) {
        t.word(7) += i32(steps);
        return t.word(7) > t.w + t.h;
      }
      for (i64 k = 0; k < steps && t.copy(); ++k) {
        // Lines start along the corner's row, then one column beyond the far side, row by row.
        if (t.word(4) < t.w) {
          erase_diagonal(t.copy(), v, t.w, t.h, t.word(4)++);
        } else {
          erase_diagonal(t.copy(), v, t.w, t.h, t.w + t.word(5)++);
          if (t.word(5) >= t.h) return true;
        }
      }
      return false;
    default: return false;
  }
}

bool fade(Step& t) {
  if (t.first) {
    t.word(7) = 256000;
    t.word(6) = i32(t.period * 256 / t.duration());
    _setitemmodeDM(t.item(), kFadeMode);
  }
  t.word(7) -= t.word(6);
  if (t.word(7) / 1000 <= 0) return true;
  _setitemalphaDM(t.item(), u32(t.word(7) / 1000));
  return false;
}

bool iris(Step& t) {
  const i32 r = i32(isqrt(i64(t.w) * t.w + i64(t.h) * t.h) / 2);
  const bool closing = t.variant() != 0;
  if (t.first) {
    if (closing) t.word(6) = r;
    if (t.shaped) add_callback(t.id);
  }
  const i64 steps = accumulate(t.word(7), i64(r) * t.period / t.duration());
  if (t.shaped) {
    t.word(6) = i32(std::clamp<i64>(t.word(6) + (closing ? -steps : steps), 0, r));
    return closing ? t.word(6) <= 0 : t.word(6) >= r;
  }
  // Each step erases the ring of the radius it leaves; the last ring is the centre (closing) or
  // the one through the corners (opening).
  for (i64 k = 0; k < steps && t.copy(); ++k) {
    const i32 radius = t.word(6);
    t.word(6) += closing ? -1 : 1;
    erase_circle(t.copy(), t.w / 2, t.h / 2, radius);
    if (closing ? radius <= 0 : radius >= r) return true;
  }
  return false;
}

bool shrink(Step& t) {
  const i32 m = std::max(t.w, t.h);
  if (t.first) {
    t.word(6) = i32(i64(m) * t.period / t.duration());
    t.word(7) = m * 1000;
  }
  t.word(7) -= t.word(6);
  const i32 size = t.word(7) / 1000;
  if (size <= 0) return true;
  if (t.variant() == 0 && (m - size) % 2 != 0) return false;
  _fititemDM(t.item(), size, t.w < t.h ? 1 : 0);
  switch (t.variant()) {
    case 0: _centreitemzoomDM(t.item()); break;
    case 2: _anchortoprightDM(t.item()); break;
    case 3: _anchorbottomrightDM(t.item()); break;
    case 4: _anchorbottomleftDM(t.item()); break;
    default: break;  // top-left, as the fit leaves it
  }
  return false;
}

bool spin(Step& t) {
  if (t.first) {
    t.word(6) = 0;
    t.word(7) = i32(std::max<i64>(1, t.period * 100 / t.duration()));
  }
  if (t.word(8) == 1) return true;
  if (!t.first && t.word(6) == 0) {
    t.word(8) = 1;  // the turn is done: one more frame upright
    return false;
  }
  t.word(6) += t.word(7);
  if (t.word(6) >= kFullTurn) t.word(6) = 0;
  _setitemangleDM(t.item(), u32(t.variant()) << 28 | u32(t.word(6)));
  return false;
}

// How far the fan has swept at `degrees` from the vertical: first along the bottom edge out to
// the sides (half the width), then up the sides (the height).
i32 fan_progress(i32 degrees, i32 w, i32 h) {
  const i32 half = w / 2;
  if (degrees >= 90) return half + h;
  const double reach = std::tan(degrees * std::numbers::pi / 180) * h;
  if (reach < half) return i32(std::lround(reach));
  return half + i32(std::lround(h - double(half) * h / reach));
}

bool doors(Step& t) {
  if (t.variant() == 0) {
    if (t.first) add_callback(t.id);
    if (t.word(11) >= t.w / 2) return true;
    t.word(11) += i32(accumulate(t.word(6), t.period * t.w / t.duration() / 2));
    return false;
  }
  if (t.variant() != 1) return false;  // no such door: it stays shut
  if (t.first) add_callback(t.id);
  const i32 half = t.w / 2;
  if (t.word(10) >= half + t.h) return true;
  t.word(9) += i32(accumulate(t.word(6), t.period * 90 / t.duration()));
  const i32 progress = fan_progress(t.word(9), t.w, t.h);
  t.word(11) = progress - t.word(10);
  t.word(10) = progress;
  // Word 7 is how far the edge has come in the phase word 8 names: along the bottom, then up the sides.
  t.word(8) = progress >= half ? 1 : 0;
  t.word(7) = t.word(8) ? progress - half : progress;
  return false;
}

// The cells laid out row by row and dealt into a random order.
bool deal_cells(Step& t) {
  i64 side = std::max<i64>(1, isqrt(i64(t.variant()) * t.w * t.h / 10000));
  auto columns = [&] { return (t.w + side - 1) / side; };
  auto rows = [&] { return (t.h + side - 1) / side; };
  while (columns() * rows() > kMaxCells) ++side;
  const i64 n = columns() * rows();
  t.word(8) = i32(columns());
  t.word(9) = i32(rows());
  t.word(10) = i32(side);
  t.word(11) = i32(n);
  std::vector<Cell> table(size_t(n) + 1);
  i32 x = 0, y = 0;
  for (i64 i = 1; i <= n; ++i) {
    table[size_t(i)] = {i32(i), x, y};
    x += i32(side);
    if (x >= t.w) x = 0, y += i32(side);
  }
  auto* list = static_cast<Cell*>(ovx_malloc(i32(n * i64(sizeof(Cell)))));
  u32* flags = t.shaped ? static_cast<u32*>(ovx_malloc(i32(n * 4))) : nullptr;
  if (!list || (t.shaped && !flags)) {
    ovx_free(list);
    ovx_free(flags);
    return false;
  }
  std::minstd_rand& random = state()->cell_order;
  for (i64 k = n; k >= 1; --k) {
    const i64 pick = i64(random() % u64(k)) + 1;
    list[k - 1] = table[size_t(pick)];
    table[size_t(pick)] = table[size_t(k)];
  }
  t.r.w[kCellList] = i32(guest::to_guest(list));
  if (flags) {
    std::fill_n(flags, n, 1u);
    t.r.w[kCellFlags] = i32(guest::to_guest(flags));
  }
  return true;
}

bool cells(Step& t) {
  if (t.first) {
    if (!deal_cells(t)) return true;  // no memory for the cells: the picture just goes
    if (t.shaped) add_callback(t.id);
  }
  const Cell* list = cell_list(t.r);
  if (!list) return true;
  const i32 n = t.word(11), side = t.word(10);
  const i32 ox = (t.word(8) * side - t.w) / 2, oy = (t.word(9) * side - t.h) / 2;
  const i64 steps = accumulate(t.word(7), i64(n) * t.period / t.duration());
  for (i64 k = 0; k < steps && t.word(6) < n; ++k) {
    const Cell& c = list[t.word(6)++];
    if (u32* flags = cell_flags(t.r)) flags[c.number - 1] = 0;
    else if (t.copy()) erase_rect(t.copy(), {c.x - ox, c.y - oy, c.x - ox + side, c.y - oy + side});
  }
  if (t.word(6) < n) return false;
  free_arrays(t.r);
  return true;
}

void finish(i32 id) {
  Scene& s = state()->table[size_t(id)];
  TransitionRecord& r = *s.transition.record;
  queue_event(id);
  r.w[kState] = kTransitionFinished;
  if (entry_item(s) >= 0) _removeitemDM(entry_item(s));
  entry_item(s) = -1;
  remove_callback(r);
}

}  // namespace

u32 flyback_period_us() {
  constexpr u32 kNominalFlybackUs = 16666;
  const u32 period = _getflybackperiod();
  return period ? period : kNominalFlybackUs;  // not measured yet: the nominal period
}

void transition_step(i32 id) {
  Scene& s = state()->table[size_t(id)];
  TransitionRecord* r = s.transition.record;
  if (!r || r->w[kState] != kTransitionRunning || r->w[kDuration] <= 0) return;
  if (entry_item(s) < 0) {
    finish(id);
    return;
  }
  Step t{id, s, *r, s.transition.width, s.transition.height, i64(flyback_period_us()), s.transition.ticks == 0,
         s.transition.dc == nullptr};
  ++s.transition.ticks;
  bool done = false;
  switch (r->w[kKind]) {
    case kTransitionSlide: done = slide(t); break;
    case kTransitionWipe: done = wipe(t); break;
    case kTransitionFade: done = fade(t); break;
    case kTransitionIris: done = iris(t); break;
    case kTransitionShrink: done = shrink(t); break;
    case kTransitionSpin: done = spin(t); break;
    case kTransitionDoors: done = doors(t); break;
    case kTransitionCells: done = cells(t); break;
    default: break;
  }
  if (done) finish(id);
}

void transition_offset(const Scene& s, i32* dx, i32* dy) {
  *dx = *dy = 0;
  const TransitionRecord* r = s.transition.record;
  if (!r || r->w[kKind] != kTransitionSlide || r->w[kState] != kTransitionRunning) return;
  *dx = r->w[4];
  *dy = r->w[5];
}

void transition_restore(i32 id, bool show) {
  Scene& s = state()->table[size_t(id)];
  TransitionRecord& r = *s.transition.record;
  remove_callback(r);
  free_arrays(r);
  if (entry_item(s) >= 0) _removeitemDM(entry_item(s));
  entry_item(s) = -1;
  auto* image = reinterpret_cast<ImageObj*>(s.object);
  i32 x, y;
  absolute_position(id, &x, &y);
  const i32 priority = absolute_priority(id);
  i32 item;
  if (s.transition.dc) {
    redraw_copy(s.transition.dc, image);
    item = _addDCitemDM(s.transition.dc, x, y, kItemMode, 0, 0, priority);
  } else {
    item = _addasitemDM(image, x, y, s.transition.mode, s.transition.blend, priority);
  }
  if (item >= 0) {
    _setitemuserDM(item, id);
    show ? _invalidateitemDM(item) : _hideitemDM(item);
  }
  entry_item(s) = item;
  std::fill(r.w + 4, r.w + 12, 0);
  r.w[kState] = kTransitionReady;
  s.transition.ticks = 0;
}

void transition_set_priority(i32 id, i32 priority) {
  Scene& s = state()->table[size_t(id)];
  const TransitionRecord& r = *s.transition.record;
  const i32 item = entry_item(s);
  if (item >= 0) _setitempriorityDM(item, priority);
  if (r.w[kCallback] < 0) return;
  _setitempriorityDM(r.w[kCallback], priority);
  // The callback item draws the picture: its own item stays hidden.
  if (item >= 0) _hideitemDM(item);
}

void transition_stop(i32 id) {
  Scene& s = state()->table[size_t(id)];
  TransitionRecord* r = s.transition.record;
  if (!r) return;
  if (entry_item(s) >= 0) _removeitemDM(entry_item(s));
  entry_item(s) = -1;
  remove_callback(*r);
  r->w[kState] = kTransitionFinished;
}

i32 transition_command(i32 id, i32 command) {
  Scene& s = state()->table[size_t(id)];
  TransitionRecord* r = s.transition.record;
  if (!r || s.tag() != kTagImage) return -1;
  if (command == kSceneStartTransition) {
    if (r->w[kState] != kTransitionReady) return -1;
    r->w[kState] = kTransitionRunning;
    return 0;
  }
  if (r->w[kState] == kTransitionReady) return 0;
  // The picture comes back whole: a running effect starts from nothing too.
  const bool parent_runs = s.parent <= 0 || state()->table[size_t(s.parent)].state == kSceneRunning;
  transition_restore(id, parent_runs && s.state == kSceneRunning);
  return 0;
}

void transition_free(Scene& s, bool delete_surfaces) {
  // At the end of a machine the release of its memory takes the record and the copy with it.
  if (delete_surfaces) {
    if (TransitionRecord* r = s.transition.record) {
      remove_callback(*r);
      free_arrays(*r);
      ovx_free(r);
    }
    if (s.transition.dc) _deleteDC(s.transition.dc);
    if (s.transition.held) {
      TaskLock* lock = dm_lock();
      if (lock) lock->lock();
      dm_release_image(s.transition.held);
      if (lock) lock->unlock();
    }
  }
  s.transition = TransitionLink{};
}

}  // namespace scene

using namespace scene;

i32 _addtransition(ImageObj* image, i32 x, i32 y, i32 kind, i32 variant, i32 duration) {
  SceneModule* st = state();
  if (!st || !image || image->head.tag != kTagImage || kind < kTransitionSlide || kind > kTransitionCells ||
      duration <= 0)
    return -1;
  const bool shaped = shaped_blits();
  if (kind == kTransitionDoors && !shaped) return -1;
  DC* dc1 = image->dc1 ? image->dc1.get() : nullptr;
  DC* dc2 = image->dc2 ? image->dc2.get() : nullptr;
  if ((y >= 0 && !dc1) || (y < 0 && !dc2)) return -1;
  Hold list(st->list_access);
  Hold dm(*dm_lock());
  // The item showing the picture with its corner there, from the top down.
  DC* shown = dc1 ? dc1 : dc2;
  i32 found = -1;
  for (i32 h = _finditembyimageDM(shown, -1); h >= 0 && found < 0; h = _finditembyimageDM(shown, h)) {
    Rect r;
    if (_getitemrectDM(h, &r) == 0 && r.left == x && r.top == y) found = h;
  }
  i32 owner = -1;
  if (found < 0 || _getitemuserDM(found, &owner) != 0) return -1;
  Scene* o = live(owner);
  // Only a picture that is an entry of an image scene or a scene object can be handed over.
  if (!o || o->transition.record || (o->tag() != kTagImage && o->tag() != kTagScene)) return -1;
  const auto entry_it = std::find(o->entry_items.begin(), o->entry_items.end(), found);
  if (entry_it == o->entry_items.end()) return -1;
  const size_t entry = size_t(entry_it - o->entry_items.begin());
  // The new scene stands where the entry stood, and its picture keeps the entry's place in the
  // drawing order: a scene object's item lies its item priority above the scene.
  i32 px = x, py = y, item_priority = 0;
  if (o->tag() == kTagScene) {
    const auto* sc = reinterpret_cast<const SceneObj*>(o->object);
    const SceneObj* set = o->step == 1 && sc->linked ? sc->linked.get() : sc;
    px = py = 0;
    if (entry < size_t(set->item_count)) {
      const SceneItem& it = set->items.get()[entry];
      px = it.x, py = it.y, item_priority = it.priority;
    }
  }
  auto* record = static_cast<TransitionRecord*>(ovx_malloc(i32(sizeof(TransitionRecord))));
  if (!record) return -1;
  const i32 id = allocate(owner);
  if (id < 0) {
    ovx_free(record);
    return -1;
  }
  std::memset(record, 0, sizeof *record);
  record->w[kState] = kTransitionReady;
  record->w[kKind] = kind;
  record->w[kVariant] = variant;
  record->w[kDuration] = duration;
  record->w[kCallback] = -1;

  Scene& owner_scene = st->table[size_t(owner)];
  Scene& s = st->table[size_t(id)];
  s.object = &image->head;
  s.x = s.cur_x = px;
  s.y = s.cur_y = py;
  s.priority = item_priority;
  s.entry_count = s.shown_count = 1;
  s.entry_items.assign(1, -1);
  s.state = owner_scene.state;
  link_child(owner, id);

  const DmItem* original = dm_item(found);
  const i32 w = original->base.right - original->base.left, h = original->base.bottom - original->base.top;
  const i32 place = original->priority;
  s.transition.record = record;
  if (dm_hold_image(image)) s.transition.held = image;
  s.transition.width = w;
  s.transition.height = h;
  s.transition.mode = original->mode | original->hot_kind;
  s.transition.blend = original->blend | u32(original->hot_id) << 16;
  const i32 priority = absolute_priority(id);
  const bool erase = !shaped && (kind == kTransitionFade || kind == kTransitionIris || kind == kTransitionShrink ||
                                 kind == kTransitionCells || (kind == kTransitionWipe && (variant & 1)));
  i32 item = -1;
  if (erase) {
    DC* screen1 = _getscreenDC(nullptr);
    DC* screen2 = screen1 ? _getscreenDC(screen1) : nullptr;
    DC* screen = y < 0 && screen2 ? screen2 : screen1;
    DC* copy = screen ? _createcompatibleDC(screen, w, h, 0) : nullptr;
    if (copy) {
      s.transition.dc = copy;
      redraw_copy(copy, image);
      item = _addDCitemDM(copy, x, y, kItemMode, 0, 0, priority);
    }
  } else {
    item = _duplicateitemDM(found, priority);
  }
  if (item < 0) {
    transition_free(s);
    unlink_child(id);
    free_slot(id);
    return -1;
  }
  _setitemuserDM(item, id);
  s.entry_items[0] = item;
  // The owner's entry now leads to the new scene.
  Scene& o2 = st->table[size_t(owner)];
  // An image scene's position now lies in its child.
  if (o2.tag() == kTagImage) o2.cur_x = o2.cur_y = 0;
  o2.entry_items[entry] = -1;
  if (o2.entry_scenes.size() <= entry) o2.entry_scenes.resize(entry + 1, -1);
  o2.entry_scenes[entry] = id;
  _removeitemDM(found);
  // Made while the found item still held its priority, the new one lies just above it: it takes
  // that priority itself now, so no neighbour comes between.
  _setitempriorityDM(item, place);
  s.state == kSceneRunning ? _invalidateitemDM(item) : _hideitemDM(item);
  return id;
}

i32 transition_state(i32 id) {
  SceneModule* st = state();
  if (!st) return -1;
  Hold hold(st->list_access);
  const Scene* s = live(id);
  return s && s->transition.record ? s->transition.record->w[kState] : -1;
}

}  // namespace ovx
