/*
 * Draws three additive light effects and advances their animation. Flares join the world's list on
 * construction; RenderFlares walks that list in window coordinates, casts a ray at each flare in
 * view and writes its target_intensity, which the flare's own Update then eases towards, so a
 * change in visibility shows over the following updates. The star glow needs SetUp before it has
 * stars; Update then ages them and moves expired ones onto the mesh's silhouette edges, and Render
 * draws them as camera-facing quads. The ball glow is one such quad, with its brightness drawn
 * anew at each render.
 */
#include "engine3d/fx_glow.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine3d/camera.h"
#include "engine3d/fx_random.h"
#include "engine3d/mesh.h"
#include "engine3d/picking.h"
#include "engine3d/runengine.h"
#include "engine3d/texture.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Intensity units per second: a flare swings from dark to full in 0.33 s.
constexpr float kFlareEase = 3.030303f;
// The lens-flare sprite fills the left two thirds of its picture.
constexpr float kSpriteRight = 0.666f;

float unit() { return float(RandomUnit()); }

}  // namespace

// ---- Lens flare -----------------------------------------------------------------------------------------

fxLensFlare::fxLensFlare() {
  SetName("Unnamed %s", "fxLensFlare");
  flags |= node_flag::kNoRender | node_flag::kNoRayCast;
  PtrList& list = world().lens_flares;
  if (list.Find(this) < 0) list.Push(this);
}

// RenderFlares uses the list's entries without checking them, so a flare has to leave the list
// before it is gone.
fxLensFlare::~fxLensFlare() { world().lens_flares.Remove(this); }

i32 fxLensFlare::Update(float dt) {
  if (intensity != target_intensity) {
    const float step = dt * kFlareEase;
    // min and max stop the step at the target, so the two become exactly equal and the easing
    // ends: from 0 to 1 with dt 0.1 it goes 0.303, 0.606, 0.909, 1.
    intensity = intensity < target_intensity ? std::min(intensity + step, target_intensity)
                                             : std::max(intensity - step, target_intensity);
  }
  rotation += dt * kTwoPi * 0.005f;
  return kHidden;
}

void World3D::RenderFlares() {
  if (lens_flares.Count() == 0) return;
  const float* cm = camera_matrix;
  const Point3 forward{-cm[8], -cm[9], -cm[10]}, eye{cm[12], cm[13], cm[14]}, x_axis{cm[0], cm[1], cm[2]};
  // Without a camera the view is the default projection's, whose far distance is 1000.
  const float far_distance = camera ? camera->far_distance : 1000.0f;
  const Viewport vp = viewport;
  // The projection below divides by width - x and height - y, so neither may be zero.
  if (vp.width == vp.x || vp.height == vp.y) return;  // no window space to draw in

  glDepthMask(GL_FALSE);
  // The ray cast decides what hides a flare, not the depth buffer, so the sprites neither test nor
  // write depth.
  glDisable(GL_DEPTH_TEST);
  if (lighting) glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glColor4f(1, 1, 1, 1);
  // glOrtho(x, width, y, height, -1, 1), loaded the way every projection of the engine is.
  const float l = float(vp.x), r = float(vp.width), b = float(vp.y), t = float(vp.height);
  const float ortho[16] = {2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, -1, 0, -(r + l) / (r - l), -(t + b) / (t - b), 0, 1};
  runengine_LoadProjection(ortho);
  glLoadIdentity();
  const u32 picture = lens_flare_texture ? lens_flare_texture->CurrentName() : 0;
  glBindTexture(GL_TEXTURE_2D, picture);

  for (i32 n = 0; n < lens_flares.Count(); ++n) {
    auto* flare = lens_flares.Get<fxLensFlare>(n);
    if (!flare->enabled) continue;
    float w[16];
    flare->GetWorldMatrix(w);
    const Point3 p{w[12], w[13], w[14]};
    const Point3 to_flare = p - eye;
    const float distance = Point3Length(to_flare);
    const float facing = Point3Dot(forward, normalised(to_flare));
    // The negated test also drops a NaN facing. A flare skipped here keeps its last
    // target_intensity.
    if (!(facing > 0.0001f) || distance > far_distance) continue;
    // How directly the camera looks at the flare: facing 0.88 or less gives 0, 0.93 gives 0.5,
    // 0.98 or more gives 1.
    const float f = std::clamp((facing - 0.88f) * 10.0f, 0.0f, 1.0f);

    // What lies between the eye and the light dims it by its opacity.
    HitList hits;
    Point3 s;
    ScreenRayCast(p, ray_mode::kColour, &hits, &s);
    float transmission = 1.0f;
    // Opacities multiply: two hits of alpha 0.5 leave 0.25, and one opaque hit leaves 0.
    for (const RayHit& h : hits.hits()) transmission *= 1.0f - h.colour[3];
    flare->target_intensity = transmission;
    // The target is set before this skip, so a flare that has gone dark can brighten again once
    // its ray is clear.
    if (flare->intensity == 0.0f) continue;

    // Beyond a margin of about 50 pixels only the target drops to 0; the flare is still drawn this
    // time and fades out through Update.
    if (s.x < float(vp.x - 50) || s.x > float(vp.x + vp.width + 49) || s.y < float(vp.y - 50) ||
        s.y > float(vp.y + vp.height + 49))
      flare->target_intensity = 0;
    float size;
    // Without a radius the size falls with distance: height 480 at distance 1000 gives 96 pixels.
    // With one, it is four times the radius as projected on the screen.
    if (flare->sphere_radius == 0.0f) {
      size = float(vp.height) * 200.0f / std::max(distance, 0.0001f);
    } else {
      const Point3 edge = Project(p + flare->sphere_radius * x_axis);
      size = 4.0f * std::hypot(edge.x - s.x, edge.y - s.y);
    }
    const float cx = float(vp.x) + float(vp.width) / 2 - s.x, cy = float(vp.y) + float(vp.height) / 2 - s.y;
    const int count = flare->element_count + 1;
    // One draw dims all sprites of this flare together; flicker 0.2 gives a factor between 0.8 and
    // 1.
    const float jitter = 1.0f - float(double(Random32()) * 2.3283064370807974e-10 * flare->flicker);
    const float* colour = flare->flare_colour;
    // Adding the same amount to each channel brings the largest to 1 and keeps their differences:
    // (0.5, 0.25, 0) becomes (1, 0.75, 0.5).
    const float lift = 1.0f - std::max({colour[0], colour[1], colour[2]});

    for (int i = 0; i < count && picture; ++i) {
      const float t = float(i) / float(count);
      // Sprite 0 is the light itself. The others shrink around t = 0.25 and 0.75, where the cosine
      // is zero, but the added 5 keeps them visible in size; with t = 0.5, f = 1 and size 100 the
      // result is 97.5 pixels.
      const float sprite = i == 0 ? size : (t + 1) * ((f + 0.2f) * size * 0.5f * std::fabs(std::cos(kTwoPi * t)) + 5);
      float rgba[4] = {colour[0] + lift, colour[1] + lift, colour[2] + lift, i == 0 ? 0.5f : 1.0f};
      if (i > 0) {
        // At f = 0 all three sines are zero, so the elements add no light even though their alpha
        // is held at 0.2 or more.
        const float u = (1 - t) * f;
        rgba[0] *= std::fabs(std::sin(kPi * u));
        rgba[1] *= std::fabs(std::sin(kTwoPi * u));
        rgba[2] *= std::fabs(std::sin(kTwoPi * t * f));
        rgba[3] = std::clamp((1 - f) * std::tan(kPi * float(i) / float(4 * count)), 0.2f, 1.0f);
      }
      rgba[3] *= jitter * flare->intensity;
      glColor4fv(rgba);
      glPushMatrix();
      // The chain runs from the flare through the screen centre to the mirrored point.
      glTranslatef(s.x + 2 * cx * t, s.y + 2 * cy * t, 0);
      const float h = sprite / 2;
      auto strip = [h] {
        glBegin(GL_TRIANGLE_STRIP);
        glTexCoord2f(0, 0), glVertex2f(-h, h);
        glTexCoord2f(0, 1), glVertex2f(-h, -h);
        glTexCoord2f(kSpriteRight, 0), glVertex2f(h, h);
        glTexCoord2f(kSpriteRight, 1), glVertex2f(h, -h);
        glEnd();
      };
      // The light's sprite is drawn twice. Rotations accumulate, so +360 and then -720 times the
      // rotation leaves the second copy at -360 times, turning against the first.
      if (i == 0) {
        glRotatef(flare->rotation * 360.0f, 0, 0, 1);
        strip();
        glRotatef(flare->rotation * -720.0f, 0, 0, 1);
      }
      strip();
      glPopMatrix();
    }
    // Looking nearly straight at the light washes over the screen. The alpha starts from 0 at f =
    // 0.5, so the wash does not pop in; glare 0.5 at f = 1 and full intensity gives 0.5.
    if (f >= 0.5f && flare->glare > 0.0f) {
      glDisable(GL_TEXTURE_2D);
      glColor4f(colour[0], colour[1], colour[2], flare->glare * (f - 0.5f) * flare->intensity * 2.0f);
      glBegin(GL_QUADS);
      glVertex2f(0, 0), glVertex2f(float(vp.width), 0), glVertex2f(float(vp.width), float(vp.height));
      glVertex2f(0, float(vp.height));
      glEnd();
      glEnable(GL_TEXTURE_2D);
    }
  }

  // The loop drew with a window projection and an identity modelview, so the world's own matrices
  // are put back here.
  runengine_LoadProjection(projection);
  glLoadMatrixf(modelview);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  if (lighting) glEnable(GL_LIGHTING);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
}

// ---- Star glow ------------------------------------------------------------------------------------------

fxStarGlow::fxStarGlow() {
  SetName("Unnamed %s", "fxStarGlow");
  std::memcpy(glow_colour, colour, sizeof glow_colour);
}

void fxStarGlow::SetUp(i32 n) {
  stars.clear();
  texture_.Load("media/goldstar.tga");
  star_count = std::max(n, 0);
  Star due;
  due.age = 1e38f;  // reborn at its first update
  stars.assign(size_t(star_count), due);
  active_count = 0;
  // A node without a mesh has no outline: its stars never find a place to be born.
  if (!mesh) return;
  float e = std::min({mesh->box[3] - mesh->box[0], mesh->box[4] - mesh->box[1], mesh->box[5] - mesh->box[2]});
  // A file's mesh may be empty or absurdly large: the sizes stay whole numbers a star can have.
  e = std::isfinite(e) ? std::clamp(e, 0.0f, 1e9f) : 0.0f;
  // A star's size runs from minimum_size up to the sum of both. Fractions are cut off: an extent
  // of 100 gives 20 and 4, an extent of 10 gives 2 and 0.
  size_growth = i32(e * 0.2f);
  minimum_size = i32(e * 0.2f * 0.2f);
  mesh->BuildAdjacency();
}

i32 fxStarGlow::Update(float dt) {
  const i32 v = Node::Update(dt);
  if (mesh) mesh->BuildEyeSilhouette(*this);
  const float n = float(star_count);
  // The number of live stars swings slowly: of 50 stars, a sine of 0 gives 25, 1 gives 50 and -1
  // gives 0. The clamp bounds the index into stars, so star_count must match the vector's size.
  // Stars past the count stop ageing until it rises again.
  active_count = std::clamp(i32(std::sin(running_time * 0.01f) * n * 0.5f + n * 0.5f), 0, star_count);
  for (i32 i = 0; i < active_count; ++i) {
    Star& s = stars[size_t(i)];
    s.age += dt;
    if (s.age > s.lifetime) Rebirth(s);
  }
  return v;
}

void fxStarGlow::Rebirth(Star& star) {
  const size_t m = mesh ? mesh->silhouette.size() : 0;
  if (m == 0) return;  // due again at the next update
  // unit() can return exactly 1, which would index one past the end: with 8 edges, 8 is brought
  // back to 7.
  const size_t k = std::min(size_t(unit() * float(m)), m - 1);
  const auto [face, edge] = mesh->silhouette[k];
  const Face& f = mesh->faces[size_t(face)];
  const Point3* a = mesh->Vertex(f.vertex_index[edge]);
  // The modulo closes the triangle: edge 2 joins corners 2 and 0.
  const Point3* b = mesh->Vertex(f.vertex_index[(edge + 1) % 3]);
  const float along = unit();
  if (a && b) star.position = *a + along * (*b - *a);
  star.age = 0;
  star.lifetime = (unit() + 1) * 0.4f;
  // Ranges from a full turn one way to a full turn the other, spread over the star's life.
  star.spin = kTwoPi - unit() * kPi * 4;
  std::memcpy(star.colour, glow_colour, sizeof star.colour);
}

void fxStarGlow::Render() {
  Mesh* own = mesh;
  mesh = nullptr;  // the outline's mesh is the node's business, not drawn again here
  Node::Render();
  mesh = own;
  if (!texture_.Loaded()) return;
  float m[16];
  node_view_matrix(*this, m);
  // These matrix rows are the view's axes in node space, so quads built on them face the camera.
  const Point3 right{m[0], m[4], m[8]}, up{m[1], m[5], m[9]};
  const Point3 view = normalised(Point3{m[2], m[6], m[10]});

  PolygonRecord r = effect_quad(this, poly_flag::kUnlit | poly_flag::kAdditive, texture_.Name());
  for (i32 i = 0; i < active_count; ++i) {
    const Star& s = stars[size_t(i)];
    if (!(s.age <= s.lifetime) || s.lifetime <= 0.0f) continue;  // not born yet
    const float t = s.age / s.lifetime;
    // Life is split into three equal parts: t = 0.5 gives picture 1 with f = 0.5. The min keeps t
    // = 1 in the last picture, with f = 1.
    const int e = std::min(int(t * 3), 2);
    const float f = t * 3 - float(e);
    const float size = std::sin(t * kPi) * float(size_growth) + float(minimum_size);
    const float a = t * s.spin;
    const Point3 A = size * Point3Rotated(right, view, -a), B = size * Point3Rotated(up, view, -a);
    const Point3 p = s.position;
    put_quad(r, p - 0.5f * A + 0.5f * B, p - 0.5f * A - 0.5f * B, p + 0.5f * A - 0.5f * B, p + 0.5f * A + 0.5f * B);
    const float depth = view_depth(m, p - 0.5f * A + 0.5f * B);
    // Zero at birth and at death, so the jump to a new edge is not seen.
    const float fade = std::sin(t * kPi);
    // Consecutive pictures cross-fade.
    const int cells[2] = {e, std::min(e + 1, 2)};
    const float alphas[2] = {(1 - f) * fade, f * fade};
    for (int pass = 0; pass < 2; ++pass) {
      const float* c = kCells[cells[pass]];
      const float uv[4][2] = {{c[0] / 256, c[1] / 256}, {c[0] / 256, c[3] / 256}, {c[2] / 256, c[3] / 256}, {c[2] / 256, c[1] / 256}};
      std::memcpy(r.uv0, uv, sizeof uv);
      r.colour[0][0] = s.colour[0], r.colour[0][1] = s.colour[1], r.colour[0][2] = s.colour[2];
      r.colour[0][3] = alphas[pass];
      SubmitPolygon(r, depth);
    }
  }
}

// ---- Ball glow ------------------------------------------------------------------------------------------

fxBallGlow::fxBallGlow() {
  SetName("Unnamed %s", "fxBallGlow");
  flags |= node_flag::kNoRender;
}

bool fxBallGlow::IsA(const char* name) const {
  return (name && std::strcmp(name, "fxBallGlow") == 0) || CSphereGizmo::IsA(name);
}

void fxBallGlow::Render() {
  Node::Render();
  const Texture* picture = world().lens_flare_texture;
  if (!picture) return;
  float m[16];
  node_view_matrix(*this, m);
  const Point3 A = radius * Point3{m[0], m[4], m[8]}, B = radius * Point3{m[1], m[5], m[9]};
  PolygonRecord r = effect_quad(this, poly_flag::kUnlit | poly_flag::kAdditive, i32(picture->CurrentName()));
  put_quad(r, B - A, -A - B, A - B, A + B);
  const float uv[4][2] = {{0, 0}, {kSpriteRight, 0}, {kSpriteRight, 1}, {0, 1}};
  std::memcpy(r.uv0, uv, sizeof uv);
  // A new number is drawn at each render, which also advances the generator the other effects
  // share. Flicker 0.3 with intensity 2 gives 1.4 to 2, and the factor scales alpha as well as
  // colour.
  const float dim = (1 - unit() * flicker) * intensity;
  const float c[4] = {glow_colour[0], glow_colour[1], glow_colour[2], glow_colour[3] * GetAlpha()};
  for (int k = 0; k < 4; ++k) r.colour[0][k] = c[k] * dim;
  SubmitPolygon(r, view_depth(m, B - A));
}

}  // namespace e3d
