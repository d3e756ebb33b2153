/*
 * Does the arithmetic behind the engine's transforms, picking and camera set-up. The point
 * functions return their destination, so calls can be nested, as LookAtMatrix does. Inversion runs
 * through one elimination template, and Project and Unproject are opposite paths through the same
 * modelview, projection and viewport mapping. Functions that can fail return 0 or false and leave
 * their outputs untouched. Only SetPerspective and LookAt call OpenGL, and both multiply onto its
 * current matrix.
 */
#include "engine3d/math3d.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace e3d {
namespace {

// Serves both as the smallest pivot and as the smallest length that Point3Normalize will divide
// by.
constexpr float kTiny = 0.0001f;
constexpr float kPi = 3.14159265358979323846f;

// Gauss-Jordan elimination with partial pivoting of the n x n block `a` (row-major, stride n) into
// `inv`; false when a pivot is below kTiny in magnitude.
template <int N>
bool gauss_jordan(float (&a)[N][N], float (&inv)[N][N]) {
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) inv[r][c] = r == c ? 1.0f : 0.0f;
  for (int col = 0; col < N; ++col) {
    // Taking the largest remaining entry of the column avoids dividing by a small or zero one,
    // which would magnify rounding errors.
    int pivot = col;
    for (int r = col + 1; r < N; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // The limit is absolute, not relative to the matrix: a plain scale by 0.00005 counts as
    // singular.
    if (std::fabs(a[pivot][col]) < kTiny) return false;
    if (pivot != col) {
      // Swaps whole rows; `inv` must go through every step that `a` does to end up as the inverse.
      std::swap(a[pivot], a[col]);
      std::swap(inv[pivot], inv[col]);
    }
    const float scale = 1.0f / a[col][col];
    for (int c = 0; c < N; ++c) {
      a[col][c] *= scale;
      inv[col][c] *= scale;
    }
    for (int r = 0; r < N; ++r) {
      if (r == col) continue;
      const float f = a[r][col];
      if (f == 0.0f) continue;
      for (int c = 0; c < N; ++c) {
        a[r][c] -= f * a[col][c];
        inv[r][c] -= f * inv[col][c];
      }
    }
  }
  return true;
}

}  // namespace

Point3* Point3Add(Point3* d, const Point3& a, const Point3& b) {
  // The sums are computed before Set runs, so d may be a or b; the same holds for the subtraction,
  // scaling, negation and cross product below.
  d->Set(a.x + b.x, a.y + b.y, a.z + b.z);
  return d;
}
Point3* Point3Sub(Point3* d, const Point3& a, const Point3& b) {
  d->Set(a.x - b.x, a.y - b.y, a.z - b.z);
  return d;
}
Point3* Point3Scale(Point3* d, float s, const Point3& v) {
  d->Set(s * v.x, s * v.y, s * v.z);
  return d;
}
Point3* Point3ScaleBy(Point3* d, const Point3& v, float s) { return Point3Scale(d, s, v); }
Point3* Point3Negate(Point3* d, const Point3& v) {
  d->Set(-v.x, -v.y, -v.z);
  return d;
}
float Point3Dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3* Point3Cross(Point3* d, const Point3& a, const Point3& b) {
  d->Set(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  return d;
}
Point3 Point3Rotated(const Point3& v, const Point3& k, float angle) {
  // Rodrigues' formula: v cos + (k x v) sin + k (k·v)(1 - cos). Turning (1, 0, 0) by a quarter
  // turn about (0, 0, 1) leaves only k x v = (0, 1, 0).
  const float c = std::cos(angle), s = std::sin(angle), along = Point3Dot(k, v) * (1 - c);
  Point3 kxv;
  Point3Cross(&kxv, k, v);
  return {c * v.x + s * kxv.x + along * k.x, c * v.y + s * kxv.y + along * k.y, c * v.z + s * kxv.z + along * k.z};
}
float Point3Length(const Point3& v) { return std::sqrt(Point3Dot(v, v)); }
Point3* Point3Normalize(Point3* d, const Point3& v) {
  const float len = Point3Length(v);
  // A caller that needs a unit vector must allow for a near-zero v, which comes back as short as
  // it was.
  if (len > kTiny) return Point3Scale(d, 1.0f / len, v);
  *d = v;
  return d;
}

float* Mat4Mul(float* dst, const float* a, const float* b) {
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      // Column-major product: applied to a point, b acts first and a second.
      for (int k = 0; k < 4; ++k) s += a[row + 4 * k] * b[k + 4 * c];
      r[row + 4 * c] = s;
    }
  std::copy_n(r, 16, dst);
  return dst;
}

void Mat4MulVec4(float* out, const float* m, const float* v) {
  // The local copy lets out be the same array as v.
  float r[4];
  for (int row = 0; row < 4; ++row) r[row] = m[row] * v[0] + m[row + 4] * v[1] + m[row + 8] * v[2] + m[row + 12] * v[3];
  std::copy_n(r, 4, out);
}

Point3 TransformPoint(const float* m, const Point3& p) {
  const float v[4] = {p.x, p.y, p.z, 1.0f};
  float r[4];
  Mat4MulVec4(r, m, v);
  Point3 out;
  // A w of 0 leaves the point undivided instead of giving infinities.
  if (r[3] != 0.0f && r[3] != 1.0f) return out.Set(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
  return out.Set(r[0], r[1], r[2]);
}

float* Mat4SetIdentity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
  return m;
}

int Mat4Invert(float* dst, const float* m) {
  // The test is exact. An affine matrix needs only its 3 x 3 block inverted, and its last row
  // comes out as exactly 0, 0, 0, 1.
  const bool affine = m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
  if (affine) {
    float a[3][3], inv[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) a[r][c] = m[r + 4 * c];
    if (!gauss_jordan(a, inv)) return 0;
    const float t[3] = {m[12], m[13], m[14]};
    float out[16];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) out[r + 4 * c] = inv[r][c];
      // The translation is undone after the inverse block is applied: scale 2 with x translation 6
      // inverts to scale 0.5 with translation -3.
      out[r + 12] = -(inv[r][0] * t[0] + inv[r][1] * t[1] + inv[r][2] * t[2]);
      out[3 + 4 * r] = 0.0f;
    }
    out[15] = 1.0f;
    std::copy_n(out, 16, dst);
    return 1;
  }
  float a[4][4], inv[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = m[r + 4 * c];
  if (!gauss_jordan(a, inv)) return 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dst[r + 4 * c] = inv[r][c];
  return 1;
}

// Overwrites the diagonal and does not multiply: m must already be the identity to become a pure
// scale. Mat4RotateZ likewise writes just its four entries.
void Mat4Scale(float* m, const Point3& s) {
  m[0] = s.x;
  m[5] = s.y;
  m[10] = s.z;
}

void Mat4RotateZ(float* m, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
}

int Project(float x, float y, float z, const float* mv, const float* pr, const Viewport& vp, float* wx, float* wy,
            float* wz) {
  const float p[4] = {x, y, z, 1.0f};
  float e[4], c[4];
  Mat4MulVec4(e, mv, p);
  Mat4MulVec4(c, pr, e);
  // Only w = 0 is refused. Under a perspective projection a point behind the eye has a negative w
  // and still returns 1.
  if (c[3] == 0.0f) return 0;
  // The divided coordinates run from -1 to 1 inside the view: nx = 0 in a viewport 640 wide at x 0
  // gives 320, and nz = 0 gives depth 0.5.
  const float nx = c[0] / c[3], ny = c[1] / c[3], nz = c[2] / c[3];
  *wx = float(vp.x) + (nx + 1.0f) * float(vp.width) / 2.0f;
  *wy = float(vp.y) + (ny + 1.0f) * float(vp.height) / 2.0f;
  *wz = (nz + 1.0f) / 2.0f;
  return 1;
}

int Unproject(float wx, float wy, float wz, const float* mv, const float* pr, const Viewport& vp, float* x, float* y,
              float* z) {
  if (vp.width == 0 || vp.height == 0) return 0;
  float pm[16], inv[16];
  // Inverting the combined matrix takes a window point back to object space in one step.
  Mat4Mul(pm, pr, mv);
  if (!Mat4Invert(inv, pm)) return 0;
  // Undoes Project's viewport mapping: 320 of 640 becomes 0 again.
  const float n[4] = {(wx - float(vp.x)) * 2.0f / float(vp.width) - 1.0f,
                      (wy - float(vp.y)) * 2.0f / float(vp.height) - 1.0f, 2.0f * wz - 1.0f, 1.0f};
  float r[4];
  Mat4MulVec4(r, inv, n);
  if (r[3] == 0.0f) return 0;
  *x = r[0] / r[3];
  *y = r[1] / r[3];
  *z = r[2] / r[3];
  return 1;
}

// The ray's direction must have length 1, because b is used as the distance along it to the point
// nearest the centre. A centre 5 ahead and 1 aside gives c = 26 and b = 5; 26 - 25 = 1 is the
// squared miss distance, a hit for r2 = 4.
bool RaySphereTest(const Ray& ray, const Point3& centre, float r2) {
  if (r2 <= 0.0f) return false;
  Point3 d;
  Point3Sub(&d, centre, ray.origin);
  const float c = Point3Dot(d, d);
  if (c < r2) return true;  // the origin is inside
  const float b = Point3Dot(d, ray.direction);
  // The origin is outside and the centre lies behind it.
  if (b < 0.0f) return false;
  return c - b * b < r2;
}

bool RaySphereRoots(const Ray& ray, const Point3& centre, float r2, float* t0, float* t1) {
  Point3 dir, e;
  // Normalizing makes the roots distances, whatever the direction's length; they are negative for
  // crossings behind the origin.
  Point3Normalize(&dir, ray.direction);
  Point3Sub(&e, ray.origin, centre);
  // Solves t² - l·t + (e·e - r2) = 0. From 5 in front of the centre with r2 = 4, l = 10 and h =
  // 100 - 84 = 16, so the roots are 3 and 7.
  const float l = -2.0f * Point3Dot(e, dir);
  const float h = l * l - 4.0f * (Point3Dot(e, e) - r2);
  if (h < 0.0f) return false;
  const float root = std::sqrt(h);
  *t0 = (l - root) / 2.0f;
  *t1 = (l + root) / 2.0f;
  return true;
}

void PerspectiveMatrix(float* m, float fov_y, float aspect, float n, float f) {
  // Dividing by 360 halves the full angle as it converts to radians: 90 degrees gives tan 45° = 1,
  // so e = n and m[5] = 1. n and f must differ, since the depth terms divide by f - n.
  const float e = std::tan(fov_y * kPi / 360.0f) * n;
  const float l = -aspect * e, r = aspect * e, b = -e, t = e;
  std::fill_n(m, 16, 0.0f);
  m[0] = 2.0f * n / (r - l);
  m[5] = 2.0f * n / (t - b);
  m[8] = (r + l) / (r - l);
  m[9] = (t + b) / (t - b);
  m[10] = -(f + n) / (f - n);
  m[11] = -1.0f;
  m[14] = -2.0f * f * n / (f - n);
}

void LookAtMatrix(float* m, const Point3& eye, const Point3& centre, const Point3& up) {
  Point3 z, x, y, t;
  // z points from the centre back to the eye, because an OpenGL camera looks down its negative z
  // axis.
  Point3Normalize(&z, *Point3Sub(&t, eye, centre));
  // up must not be parallel to the view direction: the cross product would vanish, and the matrix
  // would lose its x and y axes.
  Point3Normalize(&x, *Point3Cross(&t, up, z));
  Point3Normalize(&y, *Point3Cross(&t, z, x));
  Mat4SetIdentity(m);
  const Point3 rows[3] = {x, y, z};
  for (int r = 0; r < 3; ++r) {
    m[r] = rows[r].x;
    m[r + 4] = rows[r].y;
    m[r + 8] = rows[r].z;
    // Moves the eye to the origin, expressed along the rotated axes.
    m[r + 12] = -Point3Dot(rows[r], eye);
  }
}

void SetPerspective(float fov_y, float aspect, float n, float f) {
  const double e = std::tan(double(fov_y) * 3.14159265358979323846 / 360.0) * n;
  glFrustum(-aspect * e, aspect * e, -e, e, n, f);
}

void LookAt(float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy, float uz) {
  float m[16];
  LookAtMatrix(m, Point3{ex, ey, ez}, Point3{cx, cy, cz}, Point3{ux, uy, uz});
  glMultMatrixf(m);
}

}  // namespace e3d
