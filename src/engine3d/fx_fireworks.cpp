/*
 * Flies and draws a firework in its node's own space. Init picks the place and sets up the rocket
 * and every spark; Update moves the rocket until rocket_clock reaches rocket_time, then the sparks
 * until none is flying; Render reads the same two clocks to choose what to draw. The play calls
 * must set playing before they call Init. When the last spark is out, Update calls Init again if
 * the firework loops and otherwise clears playing.
 */
#include "engine3d/fx_fireworks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine3d/fx_random.h"

namespace e3d {
namespace {

constexpr float kDegrees = 3.14159265358979323846f / 180.0f;
constexpr const char* kTexture = "media\\fworks2.tga";
constexpr float kGrey = 0.7f;

float unit() { return float(RandomUnit()); }
float signed_draw() { return float(RandomSigned()); }

// The upper 3 x 3 of `m` applied to v.
Point3 turn(const float* m, const Point3& v) {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

}  // namespace

void fxFireworks::Sparks::Resize(int n) {
  age.assign(size_t(n), 0.0f);
  position.assign(size_t(n), Point3{});
  velocity.assign(size_t(n), Point3{});
  trail.assign(size_t(n), Point3{});
  colour.assign(size_t(n), std::array<float, 4>{});
  size.assign(size_t(n), 0.0f);
  delay.assign(size_t(n), 0.0f);
}

fxFireworks::fxFireworks() {
  SetName("Unnamed %s", "fxFireworks");
  // The set-up blast radius is the gizmo radius; a firework made by a game has no "*RADIUS" line,
  // so it starts with the default blast radius.
  radius = blast_radius;
  rocket_time_setting = unit() + 1.0f;
  SetState(2);
}

bool fxFireworks::IsA(const char* name) const {
  return (name && std::strcmp(name, "fxFireworks") == 0) || CSphereGizmo::IsA(name);
}

bool fxFireworks::PlayOnce() {
  if (playing) return false;
  // Set first because Init calls PlayLooping on a visible firework: with playing set that call
  // returns at once, and the firing stays a single one.
  playing = true;
  Init();
  return true;
}

bool fxFireworks::PlayLooping() {
  if (playing) return false;
  looping = true;
  playing = true;
  Init();
  return true;
}

bool fxFireworks::Stop() {
  if (!playing) return false;
  // Only the repeat is cancelled: playing stays true until Update finds no spark flying, so a
  // firing under way runs to its end.
  looping = false;
  return true;
}

// The alpha passed in is ignored. The stored 0.99 shows on the rocket alone, as SetUpSpark gives
// each spark an alpha of its own.
void fxFireworks::SetStartColour(float r, float g, float b, float) {
  start_colour[0] = r, start_colour[1] = g, start_colour[2] = b, start_colour[3] = 0.99f;
}

void fxFireworks::SetEndColour(float r, float g, float b, float) {
  finish_colour[0] = r, finish_colour[1] = g, finish_colour[2] = b, finish_colour[3] = 0.99f;
}

void fxFireworks::SetBlastZone(const float* box) {
  blast_zone = std::make_unique<std::array<float, 6>>();
  std::copy(box, box + 6, blast_zone->begin());
}

void fxFireworks::SetUpSpark(int i, const Point3& p, const Point3& v) {
  const size_t k = size_t(i);
  sparks.age[k] = 0;
  sparks.size[k] = blast_radius * 0.04f + spark_size;
  sparks.trail[k] = Point3{};
  sparks.position[k] = p;
  sparks.velocity[k] = v;
  const Point3 n = random_direction();
  const float offset[3] = {n.x, n.y, n.z};
  // Each channel shifts by its own component of a random direction, so the tint varies too. With a
  // spread of 0.1, a start of 0.95 and a component of -0.8 give 1.03, held to 1.
  for (int c = 0; c < 3; ++c) sparks.colour[k][size_t(c)] = std::clamp(start_colour[c] - offset[c] * colour_spread, 0.0f, 1.0f);
  sparks.colour[k][3] = 0.8f + unit() * 0.19f;
}

Point3 fxFireworks::FountainVelocity() {
  const float x = signed_draw() * spread * 2.0f;
  const float y = signed_draw() * spread * 2.0f;
  // Turned by the home matrix as a direction: its translation is where the fountain stands, not a
  // speed.
  return turn(home, Point3{x, y, blast_radius / life});
}

void fxFireworks::Init() {
  SetState(0);
  blast_radius = radius;
  std::memcpy(home, local, sizeof home);
  burst_started = false;
  fountain = false;
  colour_spread = 0.1f;
  reset_rotation(local);
  if (blast_zone) {
    const std::array<float, 6>& z = *blast_zone;
    const float r1 = unit(), r2 = unit(), r3 = unit();
    // The first draw serves z and the last x. The point replaces the node's translation, so each
    // firing bursts elsewhere in the box.
    local[12] = z[0] + r3 * (z[3] - z[0]);
    local[13] = z[1] + r2 * (z[4] - z[1]);
    local[14] = z[2] + r1 * (z[5] - z[2]);
  }
  was_visible = GetAlpha() > 0.5f;
  if (was_visible) PlayLooping();

  const float speed = blast_radius / life;
  // The velocity leads from the start to the origin in rocket_time: from z = -500 in 2 seconds it
  // is 250 upward. rocket_time must be set before this call, and the sparks after it, as the ball
  // and ring sparks take a share of the velocity.
  auto launch_rocket = [&] {
    rocket_clock = 0.001f;
    const float x = signed_draw() * 100.0f;
    const float y = signed_draw() * 100.0f;
    rocket_position = Point3{x, y, -500.0f};
    // A rocket time of 0 (a game's "RocketTime") bursts at once: there is no climb to make.
    rocket_velocity = rocket_time > 0.0f ? (-1.0f / rocket_time) * rocket_position : Point3{};
  };
  texture_.Load(kTexture);
  switch (type) {
    case kBall:
    case kBigBall: {
      const int per_meridian = type == kBall ? 5 : 10;
      sparks.Resize(10 * per_meridian);
      sphere_centre = Point3{0, 0, 0};
      sphere_radius = blast_radius;
      rocket_time = rocket_time_setting;
      launch_rocket();
      fade_rate = 1.5f;
      int i = 0;
      for (int b = 0; b < 10; ++b) {
        const float lon = float(36 * b) * kDegrees;
        for (int j = 0; j < per_meridian; ++j, ++i) {
          Point3 v;
          if (b > 0 && j == 0) {
            v = sparks.velocity[size_t(i - 1)];  // the shared pole
          } else {
            // From -90 in steps of 36 degrees, five sparks end at 54; ten pass the pole at 90 (j =
            // 5) and go down the far side to 234.
            const float lat = float(-90 + 36 * j) * kDegrees;
            const Point3 d = speed * Point3{std::cos(lon) * std::cos(lat), std::sin(lat), std::sin(lon) * std::cos(lat)};
            const Point3 jitter = random_direction();
            v = d + 16.0f * jitter + 0.4f * rocket_velocity;
          }
          SetUpSpark(i, Point3{}, v);
        }
      }
      break;
    }
    case kRing:
    case kRing2: {
      sparks.Resize(42);
      sphere_centre = Point3{0, 0, 0};
      sphere_radius = blast_radius;
      rocket_time = unit() + 1.0f;
      launch_rocket();
      fade_rate = 1.5f;
      // The tilt goes in steps of 9 degrees, and the second half adds 20 steps, 180 degrees, to
      // close the circle: a = 2 puts the halves at 18 and 198. Each half has 21 sparks, hence the
      // 42.
      const int a = int(unit() * 3.0f + 1.0f);
      int i = 0;
      for (int half = 0; half < 2; ++half) {
        const float tilt = float(9 * (a + 20 * half)) * kDegrees;
        for (int j = 0; j <= 20; ++j, ++i) {
          const float lat = float(-90 + 9 * j) * kDegrees;
          const Point3 d = speed * Point3{std::sin(lat), std::cos(tilt) * std::cos(lat), std::sin(tilt) * std::cos(lat)};
          const Point3 jitter = random_direction();
          SetUpSpark(i, Point3{}, d + 10.0f * jitter + 0.4f * rocket_velocity);
        }
      }
      break;
    }
    case kFountain: {
      const int n = 50;
      sparks.Resize(n);
      sphere_centre = Point3{0, 0, blast_radius * 0.25f};
      sphere_radius = blast_radius * 0.5f;
      rocket_clock = 1.0f;
      rocket_time = 0.0f;
      fountain = true;
      fade_rate = 0.8f;
      for (int i = 0; i < n; ++i) {
        const Point3 p = random_direction();
        SetUpSpark(i, p, FountainVelocity());
        // The starts are spread over two lives: spark 25 of 50 waits one life. Update counts the
        // delay up past 0, and only while the fountain loops.
        sparks.delay[size_t(i)] = -2.0f * life * float(i) / float(n);
      }
      break;
    }
    default:
      sparks.Resize(0);  // an unknown type fires nothing: the firing ends at its burst
      break;
  }
  burst_speed = speed;
  // Change per second that reaches the finish colour in one life: 1.0 to 0.2 in 2 seconds is -0.4.
  // Update uses the first three only; alpha falls by fade_rate.
  for (int c = 0; c < 4; ++c) colour_rates[c] = (finish_colour[c] - start_colour[c]) / life;
  cells_ = flame_picture_cells();
}

i32 fxFireworks::Update(float dt) {
  const float v = GetAlpha();
  // Only a crossing of 0.5 acts, so a game can play a firework that stays hidden. This precedes
  // the playing test because it wakes a firework at rest.
  if (!was_visible && v > 0.5f) PlayLooping();
  else if (was_visible && v <= 0.5f) Stop();
  was_visible = v > 0.5f;
  if (!playing) return i32(flags & node_flag::kVisibilityMask);
  const i32 visibility = CSphereGizmo::Update(dt);
  if (flags & node_flag::kPaused) return visibility;

  picture_index = int(unit() * 11.0f);
  if (rocket_clock < rocket_time) {
    rocket_clock += dt;
    // The rocket borrows the first spark's trail for its streak, a tenth of a second of climb
    // behind it; the spark writes its own once it flies.
    if (sparks.Count()) sparks.trail[0] = -0.1f * rocket_velocity;
    rocket_position = rocket_position + dt * rocket_velocity;
    return visibility;
  }
  const int n = sparks.Count();
  if (!burst_started) {
    SetState(1);
    burst_started = true;
    // A looping fountain's sparks start one after another by their delays.
    if (!(fountain && looping))
      for (int j = 0; j < n; ++j) sparks.age[size_t(j)] = unit() * 0.001f;
  }
  bool flying = false;
  for (int j = 0; j < n; ++j) {
    const size_t k = size_t(j);
    float& age = sparks.age[k];
    if (age != 0.0f) {
      flying = true;
      age += dt;
      std::array<float, 4>& colour = sparks.colour[k];
      // A spark keeps its alpha for one life, then loses fade_rate a second and is out below 0.08:
      // from 0.89 at 1.5 that takes 0.54 seconds.
      if (colour[3] >= 0.08f) {
        if (age > life) colour[3] -= dt * fade_rate;
        for (int c = 0; c < 3; ++c) colour[size_t(c)] = std::clamp(colour[size_t(c)] + dt * colour_rates[c], 0.0f, 1.0f);
        Point3& vel = sparks.velocity[k];
        vel.z -= dt * gravity;
        // The streak grows over half a second to a quarter second of travel: at age 0.25, g is 0.5
        // and the trail an eighth of the velocity, backward.
        const float g = std::clamp(age * 2.0f, 0.0f, 1.0f);
        sparks.trail[k] = -(g * 0.25f) * vel;
        sparks.position[k] = sparks.position[k] + dt * vel;
      } else if (fountain && looping) {
        const Point3 p = random_direction();
        SetUpSpark(j, p, FountainVelocity());
        age = unit() * life;
      } else {
        age = 0.0f;
      }
    } else if (fountain && looping) {
      // A waiting spark counts as flying; otherwise a fountain with all its sparks waiting would
      // be set up afresh at every update and never start.
      flying = true;
      float& delay = sparks.delay[k];
      if (delay > 0.0f) age = 0.001f;
      else delay += dt;
    }
  }
  if (!flying) {
    SetState(2);
    if (looping) Init();
    else playing = false;
  }
  return visibility;
}

void fxFireworks::Render() {
  Node::Render();
  if (!texture_.Loaded() || !playing || !drawn_this_frame(*this)) return;
  float m[16];
  node_view_matrix(*this, m);
  const Point3 right{m[0], m[4], m[8]}, up{m[1], m[5], m[9]};
  const i32 texture = texture_.Name();

  PolygonRecord spark;
  spark.flags = poly_flag::kUnlit | poly_flag::kAdditive | poly_flag::kTwoSided;
  spark.node = this;
  spark.vertex_count = 3;
  spark.texture0 = texture;
  PolygonRecord streak;
  streak.flags = poly_flag::kUnlit | poly_flag::kAdditive | poly_flag::kTwoSided | poly_flag::kVertexColours;
  streak.node = this;
  streak.vertex_count = 3;
  for (int i = 0; i < 3; ++i) streak.colour[i][0] = streak.colour[i][1] = streak.colour[i][2] = kGrey;
  auto cell = [&](int k) { std::memcpy(spark.uv0, cells_.uv[k], sizeof cells_.uv[k]); };

  if (rocket_clock < rocket_time) {
    const float o = blast_radius * 0.04f + spark_size;
    const Point3 r = rocket_position;
    put_vertex(spark, 0, r + o * up);
    put_vertex(spark, 1, r + (o / 2) * right - (o / 2) * up);
    put_vertex(spark, 2, r - (o / 2) * right - (o / 2) * up);
    cell(picture_index);
    std::memcpy(spark.colour[0], start_colour, sizeof start_colour);
    SubmitPolygon(spark, view_depth(m, r + o * up));
    const Point3 h = o * right, d = o * up;
    const Point3 tail = r + (sparks.Count() ? sparks.trail[0] : Point3{});
    put_vertex(streak, 0, r - (1.0f / 20) * h + (1.0f / 20) * d);
    put_vertex(streak, 1, r + (1.0f / 20) * h - (1.0f / 20) * d);
    put_vertex(streak, 2, tail);
    for (int i = 0; i < 3; ++i) streak.colour[i][3] = 0.6f;
    SubmitPolygon(streak, view_depth(m, tail));
    return;
  }
  int k = picture_index;
  for (int j = 0; j < sparks.Count(); ++j) {
    // Sparks take the twelve pictures in turn, from 11 back to 0. Stepping before the age test
    // keeps a spent spark from shifting the pictures of those after it.
    k = k >= 11 ? 0 : k + 1;
    const size_t s = size_t(j);
    if (sparks.age[s] == 0.0f) continue;
    const float size = sparks.size[s];
    const Point3 h = size * right, d = size * up, p = sparks.position[s];
    put_vertex(spark, 0, p + d);
    put_vertex(spark, 1, p + 0.5f * h - 0.5f * d);
    put_vertex(spark, 2, p - 0.5f * h - 0.5f * d);
    cell(k);
    std::memcpy(spark.colour[0], sparks.colour[s].data(), 4 * sizeof(float));
    SubmitPolygon(spark, view_depth(m, p + d));
    const Point3 tail = p + sparks.trail[s];
    put_vertex(streak, 0, p - (1.0f / 40) * h + (1.0f / 40) * d);
    put_vertex(streak, 1, p + (1.0f / 40) * h - (1.0f / 40) * d);
    put_vertex(streak, 2, tail);
    streak.colour[0][3] = streak.colour[1][3] = sparks.colour[s][3] * 0.6f;
    streak.colour[2][3] = 0.0f;
    SubmitPolygon(streak, view_depth(m, tail));
  }
}

}  // namespace e3d
