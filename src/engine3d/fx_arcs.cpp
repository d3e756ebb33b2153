/*
 * Builds and draws the electric arc, lightning, tornado and plasma effects. Init sizes an effect's
 * storage and sets its defaults, Update recomputes its shape in the node's space, and Render turns
 * that shape into polygons submitted with a view depth. Lightning and plasma are made of electric
 * arcs, to which they hold references and whose Update and Render they call themselves. Element
 * counts are clamped, and a count of zero draws no elements.
 */
#include "engine3d/fx_arcs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/attention.h"
#include "engine3d/camera.h"
#include "engine3d/fx_random.h"
#include "engine3d/mesh.h"
#include "engine3d/picking.h"
#include "engine3d/scene3d.h"
#include "engine3d/texture.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kRadians = 3.14159265358979323846f / 180.0f;
// Far beyond any arc a scene file asks for; keeps a hostile count from exhausting memory.
constexpr i32 kMaxElements = 4096;

float unit() { return float(RandomUnit()); }

Point3 cross(const Point3& a, const Point3& b) {
  Point3 out;
  Point3Cross(&out, a, b);
  return out;
}

// Matrices are stored by columns: 0 to 2 are the axes, 3 is the position.
Point3 column(const float* m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }
void set_column(float* m, int c, const Point3& v) { m[4 * c] = v.x, m[4 * c + 1] = v.y, m[4 * c + 2] = v.z; }

// An unlit, additive, double-sided quad with one colour.
PolygonRecord glow_quad(Node* node, i32 texture, const float* rgba) {
  PolygonRecord r = effect_quad(node, poly_flag::kUnlit | poly_flag::kAdditive | poly_flag::kTwoSided, texture);
  std::copy_n(rgba, 4, r.colour[0]);
  return r;
}

}  // namespace

// ---- Electric arc ---------------------------------------------------------------------------------------

fxElectric::fxElectric() { SetName("Unnamed %s", "fxElectric"); }

void fxElectric::Init(i32 n) {
  // The set-up of a scene's effects runs for as long as the file has arcs: a stop ends it here.
  base::poll_attention();
  // The lowest bit makes the count odd, so that there is a middle point: 16 gives 17, 8 gives 9
  // and 0 gives 1. With a power of two, the halving in BuildPoints reaches each inner point
  // exactly once.
  point_count = std::clamp(n, 0, kMaxElements) | 1;
  jitter = 0.035f;
  // Zero means not yet known; Update then measures it unless the owner sets a length first.
  length = 0;
  width_factor = 0.35f;
  half_width = 0;
  const Point3 v = 0.3f * random_direction();
  const float offset[3] = {v.x, v.y, v.z};
  // Each channel strays from 0.7 by its part of the random vector, held within 0 to 1.
  for (int c = 0; c < 3; ++c) arc_colour[c] = std::clamp(0.7f + offset[c], 0.0f, 1.0f);
  arc_colour[3] = 1;
  points.assign(size_t(point_count), Point3{});
  texture_.Load("media/lightning.tga", 1);
}

void fxElectric::FindLength() {
  base::poll_attention();  // a walk of the whole scene per arc, in a load's first update as in a frame
  const Scene3D* scene = world().FindCurrentScene();
  if (!scene || !scene->root) return;
  float w[16];
  GetWorldMatrix(w);
  PickRay ray;
  ray.origin = column(w, 3);
  // The arc runs along the node's own z axis, so the ray does too.
  ray.direction = column(w, 2);
  HitList hits;
  RayIntersect(*scene->root, ray, 0, hits);
  // Without a hit the old length stays. If that is still zero, the next update tries again.
  if (hits.empty()) return;
  const RayHit& hit = hits[0];
  float hw[16];
  hit.node->GetWorldMatrix(hw);
  // The hit point is in the space of the node hit, so it is carried into the world before the
  // distance is taken.
  length = Point3Length(TransformPoint(hw, hit.point) - ray.origin);
}

void fxElectric::BuildPoints() {
  const int n = point_count, last = n - 1;
  // Starts from a straight, evenly spaced line on each call, so the arc jumps to a new shape with
  // every update and no displacement builds up.
  for (int i = 0; i < n; ++i) points[size_t(i)] = Point3{0, 0, last > 0 ? float(i) * length / float(last) : 0.0f};
  // Each level halves the spans and moves their midpoints sideways by the same amplitude.
  const float amplitude = jitter * length;
  // The two end points are never moved. With 17 points the spans are 16, 8, 4 and 2; each level
  // needs the points placed by the one before it.
  for (int span = last; span > 1; span /= 2) {
    for (int s = 0; s + span <= last; s += span) {
      const Point3 d = random_direction();
      const Point3 mid = 0.5f * (points[size_t(s)] + points[size_t(s + span)]);
      points[size_t(s + span / 2)] = mid + Point3{d.x * amplitude, d.y * amplitude, 0};
    }
  }
  // The sideways moves leave z alone, so this is still the even spacing. A length of 16 over 17
  // points gives a spacing of 1 and a half width of 0.35.
  half_width = n > 1 ? std::fabs(points[0].z - points[1].z) * width_factor : 0.0f;
}

i32 fxElectric::Update(float dt) {
  const i32 v = Node::Update(dt);
  // An animated arc may point elsewhere by now, so it is measured every time; others keep the
  // length once found.
  if (length == 0.0f || anim) FindLength();
  BuildPoints();
  return v;
}

void fxElectric::Render() {
  Node::Render();
  if (!texture_.Loaded()) return;
  float m[16];
  node_view_matrix(*this, m);
  const float rgba[4] = {arc_colour[0], arc_colour[1], arc_colour[2], arc_colour[3] * GetAlpha()};
  PolygonRecord r = glow_quad(this, texture_.Name(), rgba);
  const float w = half_width;
  // Two ribbons along the arc, one across x and one across y, so that it shows from every side.
  for (const Point3 across : {Point3{w, 0, 0}, Point3{0, w, 0}}) {
    float t = 0;
    // Each segment takes the next fifth of the picture's height, so the pattern runs on across the
    // joints.
    for (int k = 0; k + 1 < point_count; ++k, t += 0.2f) {
      const Point3 a = points[size_t(k)], b = points[size_t(k + 1)];
      const Point3 quad[4] = {a - across, a + across, b + across, b - across};
      const float uv[4][2] = {{0, t}, {1, t}, {1, t + 0.2f}, {0, t + 0.2f}};
      put_quad(r, quad[0], quad[1], quad[2], quad[3]);
      std::memcpy(r.uv0, uv, sizeof uv);
      SubmitPolygon(r, view_depth(m, 0.25f * (quad[0] + quad[1] + quad[2] + quad[3])));
    }
  }
}

// ---- Lightning ------------------------------------------------------------------------------------------

fxLightning::fxLightning() { SetName("Unnamed %s", "fxLightning"); }

fxLightning::~fxLightning() {
  for (fxElectric* a : arcs) a->Release();
}

void fxLightning::Init(i32 n) {
  wait = 0, max_wait = 10.0f;
  flash = 0, max_flash = 0.5f;
  // Gives up the arcs of an earlier Init, so that it can be called again.
  for (fxElectric* a : arcs) a->Release();
  arcs.clear();
  for (i32 i = 0; i < std::clamp(n, 0, kMaxElements); ++i) {
    auto* arc = new fxElectric;
    // These arcs are not made children of this node, so the scene id is passed on by hand.
    arc->scene_id = scene_id;
    arc->Init(16);
    arcs.push_back(arc);
  }
  // Only the first arc gets a length here: a diagonal of 100 gives 20. The others start at zero
  // and measure theirs at their first strike.
  if (!arcs.empty()) arcs[0]->length = world().BoundsDiagonal(this) * 0.2f;
}

i32 fxLightning::Update(float dt) {
  const i32 v = Node::Update(dt);
  // The flash runs out before the wait starts counting. Both are zero after Init, so the first
  // update strikes at once.
  if (flash > 0) {
    flash = std::max(flash - dt, 0.0f);
    return v;
  }
  wait -= dt;
  if (wait > 0) return v;
  // A strike: the next wait and this flash drawn now, each arc a fresh one from the node's place.
  wait = unit() * max_wait;
  flash = unit() * max_flash;
  for (fxElectric* a : arcs) {
    // Copied at each strike because the arcs do not follow this node by themselves; they keep this
    // place until the next one.
    std::memcpy(a->local, local, sizeof local);
    a->Update(dt);
  }
  return v;
}

void fxLightning::Render() {
  if (flash == 0) return;
  for (fxElectric* a : arcs) a->Render();
  const Camera* camera = world().camera;
  if (!camera) return;
  float cm[16];
  camera->GetWorldMatrix(cm);
  // A white sheet just beyond the near plane, filling the view.
  const float d = camera->near_distance + 1;
  const Point3 cx = (d * std::tan(camera->fov_h * kRadians / 2)) * column(cm, 0);
  const Point3 cy = (d * std::tan(camera->fov_v * kRadians / 2)) * column(cm, 1);
  const Point3 centre = column(cm, 3) - d * column(cm, 2);
  PolygonRecord r;
  r.flags = poly_flag::kUnlit;
  r.vertex_count = 4;
  // The opacity starts at cos(-0.57), about 0.84, reaches 1 when some 64 percent of max_flash is
  // left and sinks to about 0.54 before the sheet vanishes. A flash drawn shorter joins this curve
  // part way.
  const float a = std::cos(1 - (flash / max_flash) * 1.5707964f) * GetAlpha();
  r.colour[0][0] = r.colour[0][1] = r.colour[0][2] = 1, r.colour[0][3] = a;
  put_quad(r, centre - cx + cy, centre - cx - cy, centre + cx - cy, centre + cx + cy);
  SubmitPolygon(r, -d);
}

// ---- Tornado --------------------------------------------------------------------------------------------

fxTornado::fxTornado() { SetName("Unnamed %s", "fxTornado"); }

void fxTornado::Init(i32 n) {
  count = std::clamp(n, 0, kMaxElements);
  points.assign(size_t(count), Point3{});
  turns = 10;
  height = world().BoundsDiagonal(this) * 0.5f;
  std::fill_n(tornado_colour, 4, 1.0f);
  // The cells are filled only when the picture loads; Render tests for that before it uses them.
  if (texture_.Load("media/smoke.tga")) smoke_picture_cells(texture_, cells);
}

i32 fxTornado::Update(float dt) {
  const i32 v = Node::Update(dt);
  const float T = running_time;
  for (i32 i = 0; i < count; ++i) {
    // The share of the height, from 0 up to just below 1. With no puffs the loop does not run, so
    // the division is never by zero.
    const float a = float(i) / float(count);
    const float angle = T * 10 + float(turns) * kTwoPi * a;
    // The funnel widens upwards: at height 40 and a = 0.5 the radius is cos(0.5) * (5 + 1), about
    // 5.3, at z = 20.
    const float r = std::cos(a) * (a * height * 0.25f + 1);
    points[size_t(i)] = Point3{std::sin(angle) * r, std::cos(angle) * r, a * height};
  }
  return v;
}

int fxTornado::CellAt(float seconds, int i) {
  // Steps 20 cells a second, each puff one cell apart from its neighbour. At 0.5 s puff 3 has k =
  // 7 and shows cell 16 - 7 = 9; the next step shows 8, so the cells run backwards.
  const i64 k = i64(std::trunc(double(seconds) * 20 - i));
  const i64 rem = k % 16;  // with the sign of k
  // Taking the size of the remainder keeps early, negative k in range: k = -3 gives 13. The outer
  // modulo turns 16 into 0, so the result is 0 to 15.
  return int((16 - (rem < 0 ? -rem : rem)) % 16);
}

void fxTornado::Render() {
  Node::Render();
  if (count == 0 || !texture_.Loaded()) return;
  float m[16];
  node_view_matrix(*this, m);
  const float B = height / float(count) * kTwoPi;
  // The first two rows of the view matrix are the viewer's right and up axes seen from the node,
  // so the puffs face the viewer. B is their base size: height 40 and 20 puffs give about 12.6.
  const Point3 R = B * Point3{m[0], m[4], m[8]}, U = B * Point3{m[1], m[5], m[9]};
  PolygonRecord r = effect_quad(this, poly_flag::kUnlit | poly_flag::kAdditive, texture_.Name());
  for (i32 i = 0; i < count; ++i) {
    const float a = float(i) / float(count);
    const float S = 1 + a;  // the puffs grow towards the top, anchored at their first corner
    const Point3 c0 = points[size_t(i)] - 0.5f * R + 0.5f * U;
    const Point3 c1 = c0 - S * U, c2 = c1 + S * R, c3 = c2 + S * U;
    const Cell& c = cells[CellAt(running_time, int(i))];
    const float uv[4][2] = {{c.u0, c.v0}, {c.u0, c.v1}, {c.u1, c.v1}, {c.u1, c.v0}};
    std::memcpy(r.uv0, uv, sizeof uv);
    put_quad(r, c0, c1, c2, c3);
    r.colour[0][0] = tornado_colour[0], r.colour[0][1] = tornado_colour[1], r.colour[0][2] = tornado_colour[2];
    // Opaque at the foot, fading out towards the top.
    r.colour[0][3] = 1 - a;
    SubmitPolygon(r, view_depth(m, c0));
  }
}

// ---- Plasma ---------------------------------------------------------------------------------------------

fxPlasma::fxPlasma() { SetName("Unnamed %s", "fxPlasma"); }

fxPlasma::~fxPlasma() { ReleaseArcs(); }

void fxPlasma::ReleaseArcs() {
  for (fxElectric* a : arcs) {
    // An arc has two references, the child link's and this list's. The link goes first, while the
    // list's reference still keeps the arc alive.
    if (a->Parent() == this) RemoveChild(a);
    a->Release();
  }
  arcs.clear();
}

void fxPlasma::Init(i32 n) {
  // Must come before FirstChild is read below, which could otherwise be an arc of an earlier Init.
  ReleaseArcs();
  inner_radius = mesh ? mesh->sphere_radius : 0.0f;
  // The first child's mesh gives the outer sphere. Without one, an inner radius of 2 makes the
  // outer 16 and the arcs 14 long.
  if (FirstChild() && FirstChild()->mesh) outer_radius = FirstChild()->mesh->sphere_radius;
  else if (mesh) outer_radius = inner_radius * 8;
  length = outer_radius - inner_radius;
  count = std::clamp(n, 0, kMaxElements);
  for (i32 i = 0; i < count; ++i) {
    auto* arc = new fxElectric;  // the plasma keeps this reference; the child link is another
    AddChild(arc);
    Mat4SetIdentity(arc->local);
    // Init resets length, jitter and colour, so the plasma's own values have to be set after it.
    arc->Init(8);
    // Outward from the inner sphere along a random direction.
    const Point3 d = random_direction();
    // The helper axis must not be parallel to d, or the cross product would vanish; close to z, y
    // takes its place.
    const Point3 up = std::fabs(d.z) > 0.9999f ? Point3{0, 1, 0} : Point3{0, 0, 1};
    const Point3 x = normalised(cross(up, d));
    set_column(arc->local, 0, x);
    set_column(arc->local, 1, cross(d, x));
    set_column(arc->local, 2, d);
    // The arc starts on the inner sphere's surface.
    set_column(arc->local, 3, inner_radius * d);
    arc->length = length;
    arc->jitter = 0.07f;
    const float r = 0.8f + 0.2f * unit(), g = 0.3f + 0.2f * unit(), b = 0.3f + 0.2f * unit();
    arc->arc_colour[0] = r, arc->arc_colour[1] = g, arc->arc_colour[2] = b, arc->arc_colour[3] = 1;
    arcs.push_back(arc);
  }
}

i32 fxPlasma::Update(float dt) {
  const i32 v = Node::Update(dt);
  for (fxElectric* arc : arcs) {
    // Each arc wanders over the sphere by a small turn about the plasma's origin.
    const Point3 axis = random_direction();
    const float angle = unit() * 20 * kRadians;
    // Turning the position along with the axes keeps the arc's foot on the inner sphere and the
    // arc pointing outwards.
    for (int c = 0; c < 4; ++c) set_column(arc->local, c, Point3Rotated(column(arc->local, c), axis, -angle));
    // Scales the last jitter by a random factor, so roughness drifts instead of jumping; the clamp
    // stops it from dying out or growing without end. It is set before the arc's Update, which
    // builds the points from it.
    arc->jitter = std::clamp((unit() + 0.5f) * arc->jitter, 0.04f, 0.2f);
    arc->Update(dt);
  }
  return v;
}

void fxPlasma::Render() {
  Node::Render();
  const Texture* tip = world().specular_texture;
  float m[16];
  node_view_matrix(*this, m);
  for (fxElectric* arc : arcs) {
    arc->Render();
    if (!tip) continue;
    // A glow across the arc's tip.
    const Point3 Z = column(arc->local, 2);
    const Point3 E = column(arc->local, 3) + arc->length * Z;
    // Ties the glow to the ribbon's width: an arc 14 long with 9 points has a spacing of 1.75, a
    // half width of about 0.61 and h of about 1.2.
    const float h = 2 * arc->half_width;
    const Point3 up = std::fabs(Z.z) > 0.9999f ? Point3{0, 1, 0} : Point3{0, 0, 1};
    // Both directions are at right angles to the arc, so the quad lies across its end, centred on
    // E.
    const Point3 I = h * cross(Z, up), O = h * cross(Z, cross(Z, up));
    const float rgba[4] = {arc->arc_colour[0], arc->arc_colour[1], arc->arc_colour[2], arc->arc_colour[3] * GetAlpha()};
    PolygonRecord r = glow_quad(this, i32(tip->CurrentName()), rgba);
    put_quad(r, E - I - O, E - I + O, E + I + O, E + I - O);
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    std::memcpy(r.uv0, uv, sizeof uv);
    SubmitPolygon(r, view_depth(m, E));
  }
}

}  // namespace e3d
