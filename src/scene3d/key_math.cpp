/*
 * Computes the quaternion products, blends and easing weights that turn two keys and a fraction
 * into a value. Quaternion results are not renormalised, so unit length has to come from the
 * inputs. QuatSquad is three QuatSlerp calls, while Ease only reshapes a fraction for a later
 * blend. No function keeps state.
 */
#include "scene3d/key_math.h"

#include <cmath>

namespace scene3d {

Quat QuatMul(const Quat& a, const Quat& b) {
  return {a.w * b.x + b.w * a.x + a.y * b.z - a.z * b.y, a.w * b.y + b.w * a.y + a.z * b.x - a.x * b.z,
          a.w * b.z + b.w * a.z + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat QuatConj(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

Quat QuatFromAxisAngle(const Point3& axis, float angle) {
  const float s = std::sin(angle / 2);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

Quat QuatSlerp(const Quat& p, const Quat& q, float u) {
  const float d = p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
  if (1.0f + d > 0.000001f) {
    float wp = 1.0f - u, wq = u;
    // Nearly equal inputs would divide by a sine near zero. Together the two tests also keep d
    // inside acos's domain when rounding takes it past 1 or -1.
    if (1.0f - d > 0.000001f) {
      const float theta = std::acos(d), st = std::sin(theta);
      wp = std::sin((1.0f - u) * theta) / st;
      wq = std::sin(u * theta) / st;
    }
    return {wp * p.x + wq * q.x, wp * p.y + wq * q.y, wp * p.z + wq * q.z, wp * p.w + wq * q.w};
  }
  // Opposite quaternions: go through the perpendicular one.
  const Quat r{-p.y, p.x, -p.w, p.z};
  const float wp = std::sin((1.0f - u) * 1.5707964f), wr = std::sin(u * 1.5707964f);
  return {wp * p.x + wr * r.x, wp * p.y + wr * r.y, wp * p.z + wr * r.z, r.w};
}

Quat QuatSquad(const Quat& q1, const Quat& c1, const Quat& c2, const Quat& q2, float u) {
  return QuatSlerp(QuatSlerp(q1, q2, u), QuatSlerp(c1, c2, u), 2 * u * (1 - u));
}

Point3 Lerp(const Point3& p, const Point3& q, float u) { return {Lerp(p.x, q.x, u), Lerp(p.y, q.y, u), Lerp(p.z, q.z, u)}; }

float Ease(float u, float e1, float e2) {
  if (u == 0 || u == 1 || e1 + e2 == 0) return u;
  if (const float s = e1 + e2; s > 1) {
    e1 /= s;
    e2 /= s;
  }
  const float k = 1 / (2 - e1 - e2);
  // With e1 = e2 = 0.5, k is 1 and u = 0.25 gives 0.125. For u in [0, 1] a zero e1 or e2 never
  // reaches its division.
  if (u < e1) return k / e1 * u * u;
  if (u < 1 - e2) return k * (2 * u - e1);
  return 1 - k / e2 * (1 - u) * (1 - u);
}

std::array<float, 4> HermiteBasis(float u) {
  const float u2 = u * u, u3 = u2 * u;
  return {2 * u3 - 3 * u2 + 1, 3 * u2 - 2 * u3, u3 - 2 * u2 + u, u3 - u2};
}

}  // namespace scene3d
