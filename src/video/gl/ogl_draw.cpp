// The OpenGL driver's drawing: textured quads from surfaces under the blend modes of the mode word,
// the shaped quads of the transitions (clipped on the CPU, so no stencil or scissor state is
// needed), scaled and rotated blits, points, lines, fills and the two kinds of text. The geometry
// is made here on the caller's thread; the render thread only draws it.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "emu/warn_log.h"
#include "video/dc_rules.h"
#include "video/kernel_port.h"
#include "platform/gos.h"
#include "video/gl/ogl_private.h"
#include "video/upload_convert.h"

namespace video::ogl {
namespace {

// The iris is built from 36 wedges of 10 degrees. rim uses this count as the length of the sine
// table, so the two must change together.
constexpr int kCircleSteps = 36;
// Upper bound on columns times rows in the cell shape, since each set cell becomes its own
// polygon: 256 x 256 is still drawn, 257 x 256 draws nothing.
constexpr i32 kMaxCells = 1 << 16;

// Blend factors by the mode word's selector (bits 17-19).
constexpr u32 kFactors[8][2] = {
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, {GL_ONE, GL_ONE},       {GL_ONE, GL_ONE_MINUS_SRC_COLOR},
    {GL_SRC_ALPHA, GL_ONE},                 {GL_DST_COLOR, GL_ZERO}, {GL_DST_COLOR, GL_SRC_COLOR},
    {GL_SRC_ALPHA, GL_ZERO},                {GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
};

// Takes the colour as 0xRRGGBB in the low 24 bits and ignores the top byte. Alpha is forced to
// opaque, so a caller that wants another alpha must set it afterwards, as the tint does.
void set_rgb(Blend* b, u32 colour) {
  b->rgba[0] = u8(colour >> 16);
  b->rgba[1] = u8(colour >> 8);
  b->rgba[2] = u8(colour);
  b->rgba[3] = 255;
}

// The selector gives the factors first, then the blit kind may switch blending on. Selector 0
// leaves blending off but has already loaded the ordinary source-alpha factors, which a kind or
// colour key that enables blending then uses.
Blend blit_blend(u32 mode, u32 alpha) {
  Blend b;
  u32 selector = video::blit_blend(mode);
  b.src = kFactors[selector][0];
  b.dst = kFactors[selector][1];
  b.enabled = selector != 0;
  switch (blit_kind(mode)) {
    case 0: case 5: case 6: case 7:
      // Keyed texels are only transparent in their alpha, so without blending they would be
      // painted as solid pixels.
      if (mode & kBlitColourKey) b.enabled = true;
      break;
    case BLIT_SCALED_SRC_ALPHA: case BLIT_SRC_ALPHA:
      b.enabled = true;
      break;
    case BLIT_SCALED_CONST_ALPHA: case BLIT_SCALED_CONST_ALPHA2: case BLIT_CONST_ALPHA: case BLIT_CONST_ALPHA2:
      b.enabled = true;
      // Only the low byte of the argument counts here as the constant alpha.
      b.rgba[3] = u8(alpha);
      break;
    default: break;
  }
  // With a tint the same argument is a whole 0xAARRGGBB colour, and this replaces the constant
  // alpha set above: 0x80FF0000 gives red with alpha 128. Blending itself is not switched on here,
  // so the order after the switch matters.
  if (mode & kBlitTint) {
    set_rgb(&b, alpha);
    b.rgba[3] = u8(alpha >> 24);
  }
  return b;
}

// The shape a quad mode draws, in screen pixels.
struct Shape {
  // 0 and 1 are the plain quad; 2 to 6 are the transition shapes that draw_shape builds.
  int mode = 0;
  // Their meaning follows the mode: radii for the iris, columns and rows for the cells, direction
  // and distance for the wipe, and half the width of the gap for the shapes that open from the
  // middle.
  i32 p1 = 0, p2 = 0;
  // p1 x p2 words, row by row, nonzero where a cell is drawn. Borrowed from the caller and read
  // only while the geometry is made, so it need not outlive the blit.
  const u32* mask = nullptr;
  i32 radius = 0, cx = 0, cy = 0;
  // The whole destination rectangle, even while one piece of a split surface is drawn: each piece
  // cuts its own share out of the same shape.
  i32 left = 0, right = 0, top = 0, bottom = 0;
};

struct Pt {
  float x, y;
};

// ---- Clipping ------------------------------------------------------------------------------------

struct ClipRect {
  float xmin, xmax, ymin, ymax;
};

// One bit for each line the point lies beyond: 1 left, 2 right, 4 top, 8 bottom. The comparisons
// are strict, so a point on an edge gets 0.
u8 outcode(Pt p, const ClipRect& c) {
  return u8((p.x < c.xmin ? 1 : 0) | (p.x > c.xmax ? 2 : 0) | (p.y < c.ymin ? 4 : 0) | (p.y > c.ymax ? 8 : 0));
}

// Sutherland-Hodgman against the rectangle's four lines (left, right, top, bottom); points on an
// edge are inside.
std::vector<Pt> clip_polygon(const std::vector<Pt>& in, const ClipRect& c) {
  // A bit left in `all` means every corner is beyond the same line, so nothing can be visible;
  // `any` at 0 means no corner is outside and the polygon needs no cutting. An empty input keeps
  // `all` at 0xF and comes back empty.
  u8 all = 0xF, any = 0;
  for (Pt p : in) {
    u8 code = outcode(p, c);
    all &= code;
    any |= code;
  }
  if (all) return {};
  if (!any) return in;
  std::vector<Pt> poly = in;
  for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
    auto inside = [&](Pt p) {
      switch (edge) {
        case 0: return p.x >= c.xmin;
        case 1: return p.x <= c.xmax;
        case 2: return p.y >= c.ymin;
        default: return p.y <= c.ymax;
      }
    };
    // Called only for an edge with one end inside and one outside, so the divisor is never zero.
    // From (-10, 0) to (10, 40) against x = 0, t is 0.5 and the crossing is (0, 20). The clipped
    // coordinate is the line's own value, free of rounding.
    auto cross = [&](Pt a, Pt b) {
      float line = edge == 0 ? c.xmin : edge == 1 ? c.xmax : edge == 2 ? c.ymin : c.ymax;
      if (edge < 2) {
        float t = (line - a.x) / (b.x - a.x);
        return Pt{line, a.y + t * (b.y - a.y)};
      }
      float t = (line - a.y) / (b.y - a.y);
      return Pt{a.x + t * (b.x - a.x), line};
    };
    std::vector<Pt> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      // The modulo joins the last corner to the first, so the closing edge is clipped as well.
      Pt a = poly[i], b = poly[(i + 1) % poly.size()];
      bool ia = inside(a), ib = inside(b);
      // The kept corner goes out before the crossing that follows it; this keeps the corners in
      // order around the outline, which the triangle fan relies on.
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    poly = std::move(out);
  }
  return poly;
}

// ---- Quad modes ------------------------------------------------------------------------------------

struct Target {
  // One texture and the screen rectangle it fills, with the texture coordinates at that
  // rectangle's corners. The list is borrowed from the blit.
  DrawList* list;
  u32 texture;
  float x0, y0, x1, y1, u0, v0, u1, v1;

  // Interpolates linearly across the rectangle: with x from 100 to 300 and u from 0 to 0.5, x =
  // 200 gives u = 0.25. A rectangle of no width or height takes the first coordinate instead of
  // dividing by zero.
  Vertex at(Pt p) const {
    float u = x1 != x0 ? u0 + (p.x - x0) * (u1 - u0) / (x1 - x0) : u0;
    float v = y1 != y0 ? v0 + (p.y - y0) * (v1 - v0) / (y1 - y0) : v0;
    return Vertex{p.x, p.y, u, v};
  }
  // A polygon clipped to the destination rectangle, drawn as a fan when three or more corners stay.
  void polygon(const std::vector<Pt>& corners) const {
    // Clipping to the target keeps the texture coordinates within this piece, and lets the pieces
    // of a split surface each be handed the full shape.
    std::vector<Pt> clipped = clip_polygon(corners, ClipRect{x0, x1, y0, y1});
    if (clipped.size() < 3) return;
    std::vector<Vertex> v;
    for (Pt p : clipped) v.push_back(at(p));
    list->add(texture, PRIM_TRIANGLE_FAN, v.data(), v.size());
  }
};

// Callers pass k from 0 to 36. Both 0 and 36 land on table entry 35, so the last wedge ends
// exactly where the first began.
Pt rim(const Shape& s, int k, float r) {
  // Step k lies at 10k degrees: the table starts at 10 and ends with 360 (= 0).
  const float* sc = state().sines[(k + kCircleSteps - 1) % kCircleSteps];
  return Pt{float(s.cx) + sc[0] * r, float(s.cy) + sc[1] * r};
}

void draw_shape(const Target& t, const Shape& s) {
  float l = float(s.left), r = float(s.right), top = float(s.top), b = float(s.bottom);
  switch (s.mode) {
    // The corners go out unclipped, because the target rectangle is itself the shape.
    case 0:
    case 1:
      t.list->add(t.texture, PRIM_QUADS,
                  {Vertex{t.x0, t.y0, t.u0, t.v0}, Vertex{t.x0, t.y1, t.u0, t.v1}, Vertex{t.x1, t.y1, t.u1, t.v1},
                   Vertex{t.x1, t.y0, t.u1, t.v0}});
      break;
    case 2:
      for (int k = 0; k < kCircleSteps; ++k) {
        // With p2 at 0 a disc of radius p1 is drawn, as triangles from the centre. Otherwise the
        // picture is the ring from p1 out to `radius`, leaving a hole of radius p1.
        if (s.p2 == 0) {
          if (s.p1 <= 0) return;
          t.polygon({Pt{float(s.cx), float(s.cy)}, rim(s, k, float(s.p1)), rim(s, k + 1, float(s.p1))});
        } else {
          t.polygon({rim(s, k, float(s.p1)), rim(s, k, float(s.radius)), rim(s, k + 1, float(s.radius)),
                     rim(s, k + 1, float(s.p1))});
        }
      }
      break;
    case 3: {
      // The product is taken in 64 bits, so large counts cannot wrap round and pass the limit.
      if (s.p1 <= 0 || s.p2 <= 0 || i64(s.p1) * s.p2 > kMaxCells || !s.mask) return;
      // Cell sizes are fractions, so a grid that does not divide the rectangle evenly still fills
      // it: 640 pixels in 7 columns gives cells about 91.43 wide.
      float cw = (r - l) / float(s.p1), ch = (b - top) / float(s.p2);
      for (i32 row = 0; row < s.p2; ++row) {
        for (i32 col = 0; col < s.p1; ++col) {
          if (!s.mask[size_t(row) * s.p1 + col]) continue;
          float cl = l + cw * float(col), ct = top + ch * float(row);
          t.polygon({Pt{cl, ct}, Pt{cl + cw, ct}, Pt{cl + cw, ct + ch}, Pt{cl, ct + ch}});
        }
      }
      break;
    }
    // A wipe: the whole rectangle is moved sideways by p2 and clipped to its old place, so the
    // picture covers less as p2 grows. At 0 it is complete, slant or not.
    case 4: {
      if (s.p2 == 0) {
        t.polygon({Pt{l, top}, Pt{r, top}, Pt{r, b}, Pt{l, b}});
        break;
      }
      // Directions 5 and 7 move left, the others right.
      float shift = float(s.p1 == 5 || s.p1 == 7 ? -s.p2 : s.p2), height = b - top;
      Pt tl{l + shift, top}, tr{r + shift, top}, br{r + shift, b}, bl{l + shift, b};
      // Odd directions slant the trailing edge at 45 degrees by moving one corner out by the
      // height. For 640 x 480 at x = 0 with p1 = 1 and p2 = 100, the left edge runs from -380 at
      // the top to 100 at the bottom, and the picture is gone once p2 reaches 1120.
      if (s.p1 == 1) tl.x -= height;
      if (s.p1 == 3) bl.x -= height;
      if (s.p1 == 5) br.x += height;
      if (s.p1 == 7) tr.x += height;
      t.polygon({tl, tr, br, bl});
      break;
    }
    // Two side panels with a gap of 2 x p2 about the centre: 640 wide with p2 = 100 draws 0 to 220
    // and 420 to 640. Beyond half the width nothing is left.
    case 5: {
      float half = (r - l) / 2, c = float(s.cx), p2 = float(s.p2);
      if (p2 > half) break;
      t.polygon({Pt{c + p2, top}, Pt{r, top}, Pt{r, b}, Pt{c + p2, b}});
      t.polygon({Pt{l, top}, Pt{c - p2, top}, Pt{c - p2, b}, Pt{l, b}});
      break;
    }
    case 6: {
      float half = (r - l) / 2, c = float(s.cx), p2 = float(s.p2);
      // The gap is a wedge with its point at the top centre. While p1 is 0 and p2 is under half
      // the width, p2 is half the wedge's width at the bottom. Otherwise p2 is how far the gap has
      // climbed the sides, leaving two corner triangles until it reaches the full height.
      if (s.p1 != 0 || p2 >= half) {
        if (p2 >= b - top) break;
        t.polygon({Pt{c, top}, Pt{l, top}, Pt{l, b - p2}});
        t.polygon({Pt{c, top}, Pt{r, top}, Pt{r, b - p2}});
      } else {
        t.polygon({Pt{c, top}, Pt{l, top}, Pt{l, b}, Pt{c - p2, b}});
        t.polygon({Pt{c, top}, Pt{r, top}, Pt{r, b}, Pt{c + p2, b}});
      }
      break;
    }
    default: break;
  }
}

// The source rectangle (sx, sy, sw, sh) of a surface drawn onto (x, y, w, h); a split surface is
// drawn piece by piece from its parts.
void blit_core(DrawList* list, i64 x, i64 y, i64 w, i64 h, const DC* src, const OglTexture* t, i64 sx, i64 sy, i64 sw,
               i64 sh, const Shape& shape, int depth) {
  // Empty sizes must stop here, because the source size is a divisor below. Depth 1 is a part of a
  // split surface, and a part that is itself split draws nothing.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || depth > 1) return;
  if (t->parts == 0) {
    if (!t->alive) return;
    // Coordinates are fractions of the texture's full size, which can exceed the surface's: with a
    // pitch of 512, source column 128 is u = 0.25.
    float pw = float(src->pitch), th = float(t->tex_h);
    Target target{list, t->texture, float(x), float(y), float(x + w), float(y + h),
                  float(sx) / pw, float(sy) / th, float(sx + sw) / pw, float(sy + sh) / th};
    draw_shape(target, shape);
    return;
  }
  const DC* p0 = t->part[0].get();
  if (!p0) return;
  i64 w1 = p0->width, h1 = p0->height;
  // Two parts lie side by side when the first is as tall as the whole surface, and one above the
  // other if not. Four parts run top left, top right, bottom left, bottom right.
  bool across_width = t->parts == 2 && p0->height >= src->height;
  i64 origins[4][2] = {{0, 0}, {w1, 0}, {0, h1}, {w1, h1}};
  if (t->parts == 2 && !across_width) origins[1][0] = 0, origins[1][1] = h1;
  for (int i = 0; i < t->parts; ++i) {
    const DC* part = t->part[i].get();
    const OglTexture* pt = texture_of(part);
    if (!pt) continue;
    i64 ox = origins[i][0], oy = origins[i][1];
    // The requested source rectangle cut to this part, still in the whole surface's coordinates.
    i64 l = std::max(sx, ox), tp = std::max(sy, oy);
    i64 r = std::min(sx + sw, ox + part->width), b = std::min(sy + sh, oy + part->height);
    if (r <= l || b <= tp) continue;
    // Each edge is scaled on its own, so that pieces meet and the last one ends where the whole
    // does; scaling each piece's size would lose a pixel to every truncation.
    const i64 dl = x + (l - sx) * w / sw, dr = x + (r - sx) * w / sw;
    // With 600 source rows drawn 401 high and a seam at row 512, both pieces put the seam at 342
    // and the last ends at 401; adding truncated heights, 342 and 58, would end at 400.
    const i64 dt = y + (tp - sy) * h / sh, db = y + (b - sy) * h / sh;
    // The source moves to the part's own origin, while the shape stays in screen coordinates.
    blit_core(list, dl, dt, dr - dl, db - dt, part, pt, l - ox, tp - oy, r - l, b - tp, shape, depth + 1);
  }
}

// An unscaled blit: the source takes its size from the destination. Gives -1 when the destination
// is no screen or the source has no texture, and 0 otherwise, even if the shape turned out empty.
i32 blit_shape(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, const Shape& shape) {
  int n = screen_index(dst);
  const OglTexture* t = texture_of(src);
  if (n < 0 || !t) return -1;
  DrawList list;
  list.blend = blit_blend(mode, alpha);
  blit_core(&list, x, y, w, h, src, t, sx, sy, w, h, shape, 0);
  render_draw(n, std::move(list));
  return 0;
}

Shape rect_shape(int mode, i32 p1, i32 p2, i32 x, i32 y, i32 w, i32 h) {
  Shape s;
  s.mode = mode;
  s.p1 = p1;
  s.p2 = p2;
  s.left = x;
  // Summed in 64 bits and clamped, so a rectangle near the limits of i32 keeps its right edge to
  // the right of its left one.
  s.right = i32(std::clamp<i64>(i64(x) + w, INT32_MIN, INT32_MAX));
  s.top = y;
  s.bottom = i32(std::clamp<i64>(i64(y) + h, INT32_MIN, INT32_MAX));
  // Halves round down: x = 10 with w = 5 puts the centre at 12.
  s.cx = i32((i64(x) + w / 2));
  s.cy = i32((i64(y) + h / 2));
  return s;
}

// Font handles come from the caller, so ownership is asked before any field is read, then the
// magic and count, then whether the table's block is large enough for that count. Null means the
// handle is not a usable font.
const OglGlyph* glyph_table(const DriverFont* font) {
  if (!font || !guest::heap_owns(font) || font->magic != kDriverFontMagic || font->count <= 0 || font->count > 256)
    return nullptr;
  auto* table = static_cast<const OglGlyph*>(guest::host_ptr(font->table));
  if (!table || !guest::heap_owns(table) || guest::heap_block_size(table) < sizeof(OglGlyph) * size_t(font->count))
    return nullptr;
  return table;
}

// Untextured: the colour is whatever the list's blend holds, so set_rgb has to be applied to the
// same list.
void fill_rect(DrawList* list, float l, float t, float r, float b) {
  list->add(0, PRIM_QUADS, {Vertex{l, t, 0, 0}, Vertex{l, b, 0, 0}, Vertex{r, b, 0, 0}, Vertex{r, t, 0, 0}});
}

}  // namespace

i32 ogl_blit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32) {
  // Colour keys became transparent texels at upload: the key argument has nothing left to do.
  return blit_shape(dst, x, y, w, h, src, sx, sy, mode, alpha, Shape{});
}

i32 ogl_shapedblit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32, i32 shape,
                   i32 p1, i32 p2, const u32* mask) {
  // The shape number is used directly as draw_shape's mode, so the SHAPE_ constants and its cases
  // must agree.
  if (shape < SHAPE_IRIS || shape > SHAPE_DOORS) return -1;
  Shape s = rect_shape(shape, p1, p2, x, y, w, h);
  if (shape == SHAPE_IRIS) {
    double hw = w / 2, hh = h / 2;
    // Half the diagonal plus one: 640 x 480 gives 400, so 401.
    s.radius = i32(std::sqrt(hh * hh + hw * hw)) + 1;
  }
  if (shape == SHAPE_CELLS) s.mask = mask;
  return blit_shape(dst, x, y, w, h, src, sx, sy, mode, alpha, s);
}

i32 ogl_scaleblit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32 sw, i32 sh, u32 mode, i32 zoom,
                  u32 angle, u32 alpha, u32) {
  int n = screen_index(dst);
  const OglTexture* t = texture_of(src);
  if (n < 0 || !t) return -1;
  // Zoom is in ten-thousandths and works by shrinking the source: at 20000 a 640 wide target reads
  // at most 320 columns. It never widens the source beyond the size passed in; zero or less leaves
  // that size alone.
  if (zoom > 0) {
    double z = zoom * 0.0001;
    sw = i32(std::min<double>(sw, std::trunc(w / z)));
    sh = i32(std::min<double>(sh, std::trunc(h / z)));
  }
  DrawList list;
  list.blend = blit_blend(mode, alpha);
  // Bits 28 to 30 choose the x, y and z axes, bit 31 reverses the turn, and the low 28 bits count
  // 0.0036 degree steps, 100000 to a full turn. 0x400061A8 is 25000 steps, 90 degrees about z.
  // Without an axis bit there is no rotation.
  if (angle & 0x70000000u) {
    i32 magnitude = i32(angle & 0x0FFFFFFFu);
    list.rotate = true;
    list.degrees = float((angle & 0x80000000u ? -magnitude : magnitude) * 0.0036);
    list.ax = angle & 0x10000000u ? 1.0f : 0.0f;
    list.ay = angle & 0x20000000u ? 1.0f : 0.0f;
    list.az = angle & 0x40000000u ? 1.0f : 0.0f;
    // The turn is about the centre of the destination, not the screen's origin.
    list.cx = float(x + w / 2);
    list.cy = float(y + h / 2);
  }
  Shape quad;
  quad.mode = 1;
  blit_core(&list, x, y, w, h, src, t, sx, sy, sw, sh, quad, 0);
  render_draw(n, std::move(list));
  return 0;
}

i32 ogl_fill(DC* dc, const Rect* rect, u32 colour) {
  if (!dc || !rect || dc->storage != STORAGE_SCREEN) return 0;
  int n = screen_index(dc);
  if (n < 0) return 0;
  DrawList list;
  set_rgb(&list.blend, colour);
  fill_rect(&list, float(rect->left), float(rect->top), float(rect->right), float(rect->bottom));
  render_draw(n, std::move(list));
  return 0;
}

i32 ogl_line(DC* dc, i32 x, i32 y) {
  int n = screen_index(dc);
  if (n < 0 || dc->storage != STORAGE_SCREEN) return -1;
  DrawList list;
  set_rgb(&list.blend, dc->fg);
  // Half a pixel in each direction puts the ends on pixel centres, where lines and points
  // rasterise predictably.
  Vertex from{float(dc->pen_x) + 0.5f, float(dc->pen_y) + 0.5f, 0, 0}, to{float(x) + 0.5f, float(y) + 0.5f, 0, 0};
  list.add(0, PRIM_LINES, {from, to});
  // GL leaves the last pixel of a line out; the machine's lines end on it.
  list.add(0, PRIM_POINTS, {to});
  render_draw(n, std::move(list));
  // The pen moves to the end point only once the line is handed over, so successive calls join up
  // and a refused one leaves it in place.
  dc->pen_x = x;
  dc->pen_y = y;
  return 0;
}

i32 ogl_setpixel(DC* dc, i32 x, i32 y, u32 colour) {
  // Points outside the surface are ignored and count as success.
  if (!dc || x < 0 || y < 0 || x >= dc->width || y >= dc->height) return 0;
  int n = screen_index(dc);
  if (n < 0) return 0;
  if (dc->storage == STORAGE_SCREEN) {
    DrawList list;
    set_rgb(&list.blend, colour);
    list.add(0, PRIM_POINTS, {Vertex{float(x) + 0.5f, float(y) + 0.5f, 0, 0}});
    render_draw(n, std::move(list));
    return 0;
  }
  const OglTexture* t = texture_of(dc);
  if (!t || dc->bpp != 32) return -1;
  // A split surface keeps the texel in one of its parts.
  const DC* owner = dc;
  if (t->parts) {
    const DC* p0 = t->part[0].get();
    if (!p0) return -1;
    bool across_width = t->parts == 2 && p0->height >= dc->height;
    // The index follows the part order used in blit_core. With a first part of 512 x 512, the
    // point (600, 700) falls in part 1 + 2 = 3 at (88, 188). The index must be found before x and
    // y are made local.
    int i = t->parts == 4 ? (x >= p0->width) + 2 * (y >= p0->height) : across_width ? (x >= p0->width) : (y >= p0->height);
    owner = t->part[i].get();
    if (x >= p0->width) x -= p0->width;
    if (y >= p0->height) y -= p0->height;
    t = texture_of(owner);
    if (!t || x >= owner->width || y >= owner->height) return -1;
  }
  if (!t->alive) return -1;
  // Everything is captured by value, so the render thread needs neither the surface nor this stack
  // frame when the upload runs.
  render_submit(n, [name = t->texture, x, y, colour] {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &colour);
  });
  return 0;
}

DriverFont* ogl_createfont(DC* screen, DC* sheet, i32 first_char, i32 count, const u16* table) {
  int n = screen_index(screen);
  if (n < 0 || !dc_valid(sheet, "createfont") || !table || count <= 0 || count > 256) return nullptr;
  // The texture may be larger than the sheet but not smaller, and must fit the limit when one is
  // known.
  i32 a = texture_size(sheet->width, kOpenGlCaps), b = texture_size(sheet->height, kOpenGlCaps);
  i32 max = state().max_texture;
  if (a < sheet->width || b < sheet->height || (max > 0 && (a > max || b > max))) return nullptr;
  // Shared, so the texels live on inside the render command after this function returns.
  auto texels = std::make_shared<std::vector<u8>>(size_t(a) * b * 4);
  if (!glyph_sheet_to_words(sheet, reinterpret_cast<u32*>(texels->data()), a)) return nullptr;
  auto* font = guest::heap_new_zeroed<DriverFont>();
  auto* glyphs = guest::heap_new_zeroed<OglGlyph>(size_t(count));
  // If either block is missing both are given up, before a texture name has been taken.
  if (!font || !glyphs) {
    guest::heap_free(font);
    guest::heap_free(glyphs);
    return nullptr;
  }
  for (i32 i = 0; i < count; ++i) {
    // Four values for each glyph: x, y, width and height in the sheet. A glyph of width 0 stays
    // zeroed, and ogl_drawglyphs skips it.
    const u16* g = table + 4 * i;
    if (g[2] == 0) continue;
    // Divided by the texture's size, not the sheet's: x = 64 in a texture 256 wide is 0.25.
    glyphs[i] = OglGlyph{g[2], g[3], float(g[0]) / float(a), float(g[1]) / float(b), float(g[0] + g[2]) / float(a),
                         float(g[1] + g[3]) / float(b)};
  }
  ScreenCtx& ctx = state().contexts[n];
  // Remembers whether the wait succeeded, so the semaphore is signalled only by a caller that
  // really took it.
  bool locked = ctx.lock_sem >= 0 && gos::gos_wait(ctx.lock_sem) == 1;
  u32 name = texture_name_new();
  render_submit(n, [name, a, b, texels] {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, a, b, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels->data());
  });
  if (locked) gos::gos_signal(ctx.lock_sem);
  font->screen = guest::GuestPtr<DC>(screen);
  font->first_char = first_char;
  font->count = count;
  font->glyphs = name;
  font->table = guest::to_guest(glyphs);
  // Set after the other fields, because glyph_table takes the magic as the mark of a complete
  // font.
  font->magic = kDriverFontMagic;
  return font;
}

i32 ogl_freefont(DriverFont* font) {
  if (!glyph_table(font)) return -1;
  int n = screen_index(font->screen.get());
  ScreenCtx* ctx = n >= 0 ? &state().contexts[n] : nullptr;
  bool locked = ctx && ctx->lock_sem >= 0 && gos::gos_wait(ctx->lock_sem) == 1;
  // Runs even when the font's screen is no longer found, with n negative, so the texture is still
  // handed over for deletion.
  texture_delete(n, font->glyphs);
  if (locked) gos::gos_signal(ctx->lock_sem);
  // Cleared before the blocks are freed, so the old handle no longer carries a valid mark.
  font->magic = 0;
  guest::heap_free(guest::host_ptr(font->table));
  guest::heap_free(font);
  return 0;
}

i32 ogl_drawglyphs(DC* dc, const Rect* rect, const u8* chars, i32 count, DriverFont* font, const u8* advances) {
  int n = screen_index(dc);
  const OglGlyph* table = glyph_table(font);
  if (n < 0 || !rect || !table || !chars || !advances || count < 0) return -1;
  // The background is submitted as a list of its own, first, so the glyphs are blended over it.
  if (dc->bg_mode != BKMODE_TRANSPARENT) {
    DrawList bg;
    set_rgb(&bg.blend, dc->bg);
    fill_rect(&bg, float(rect->left), float(rect->top), float(rect->right), float(rect->bottom));
    render_draw(n, std::move(bg));
  }
  DrawList list;
  set_rgb(&list.blend, dc->fg);
  list.blend.enabled = true;
  list.blend.src = GL_SRC_ALPHA;
  list.blend.dst = GL_ONE_MINUS_SRC_ALPHA;
  float x = float(rect->left), y = float(rect->top);
  for (i32 i = 0; i < count; ++i) {
    // Wraps to a byte: with first_char 32, 'A' is glyph 33, while character 10 becomes 234, past
    // the end of a 96 glyph font. A character without a glyph draws nothing but still advances the
    // position.
    i32 g = (chars[i] - font->first_char) & 0xff;
    if (g < font->count && table[g].width > 0) {
      const OglGlyph& gl = table[g];
      float w = float(gl.width), h = float(gl.height);
      list.add(font->glyphs, PRIM_QUADS,
               {Vertex{x, y, gl.u0, gl.v0}, Vertex{x + w, y, gl.u1, gl.v0}, Vertex{x + w, y + h, gl.u1, gl.v1},
                Vertex{x, y + h, gl.u0, gl.v1}});
    }
    x += float(advances[i]);
  }
  render_draw(n, std::move(list));
  return 0;
}

i32 ogl_devicetext(DC* dc, i32 x, i32 y, const char* text) {
  const FontAccess* fa = font_access();
  int n = screen_index(dc);
  // Needs the installed font table and a font selected in the DC.
  if (n < 0 || !text || !fa || !dc->font) return -1;
  ScreenCtx* ctx = dc->screen.get();
  DC* surface = fa->glyph_surface(dc->font, ctx->is_first != 0);
  const OglTexture* t = texture_of(surface);
  // A split glyph surface has no one texture to draw the glyphs from.
  if (!t || t->parts || !t->alive) return -1;
  size_t len = 0;
  while (text[len] && text[len] != '\n') ++len;
  i32 height = fa->height(dc->font);
  i64 total = 0;
  for (size_t i = 0; i < len; ++i) total += fa->char_width(dc->font, u8(text[i]));
  Rect clip = dc->clip;
  // Text wholly outside the clip rectangle counts as drawn, and no list is sent.
  if (x >= clip.right || y >= clip.bottom || x + total <= clip.left || y + height <= clip.top) return 0;
  DrawList list;
  list.blend.enabled = true;
  list.blend.src = GL_SRC_ALPHA;
  list.blend.dst = GL_ONE_MINUS_SRC_ALPHA;
  // The glyphs' texture coordinates are taken against the texture's own size (pitch x tex_h), so
  // a glyph surface of any size draws its glyphs where they are.
  float tw = float(surface->pitch), th = float(t->tex_h);
  i64 cx = x;
  u8 previous = 0;
  for (size_t i = 0; i < len; ++i) {
    u8 c = u8(text[i]);
    // Kerning applies between two characters, so the first has none.
    if (i) cx += fa->kerning(dc->font, previous, c);
    i32 w = fa->char_width(dc->font, c);
    i32 gx = 0, gy = 0;
    if (w > 0 && fa->glyph_origin(dc->font, c, &gx, &gy)) {
      // Each glyph is cut to the clip rectangle here, so no scissor is needed.
      i64 l = std::max<i64>(cx, clip.left), tp = std::max<i64>(y, clip.top);
      i64 r = std::min<i64>(cx + w, clip.right), b = std::min<i64>(i64(y) + height, clip.bottom);
      if (r > l && b > tp) {
        // The texture start moves by the amount cut off: a glyph at 90 with the clip at 100 begins
        // ten texels in. Texels and pixels stay one to one.
        float u0 = float(gx + (l - cx)) / tw, v0 = float(gy + (tp - y)) / th;
        float u1 = u0 + float(r - l) / tw, v1 = v0 + float(b - tp) / th;
        list.add(t->texture, PRIM_QUADS,
                 {Vertex{float(l), float(tp), u0, v0}, Vertex{float(r), float(tp), u1, v0}, Vertex{float(r), float(b), u1, v1},
                  Vertex{float(l), float(b), u0, v1}});
      }
    }
    cx += w;
    previous = c;
  }
  render_draw(n, std::move(list));
  return 0;
}

}  // namespace video::ogl
