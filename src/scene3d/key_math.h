// The values animated by key tracks and the interpolation between two keys: linear blends,
// quaternion slerp and squad, the ease curve and Hermite basis of TCB2 keys, the cubic Bezier
// segment with step tangents, and the multi-turn spin of rotation TCB2 keys. 32-bit floats
// throughout; angles in radians; quaternions (x, y, z, w).
#pragma once

#include <array>

#include "base/types.h"

namespace scene3d {

struct Point3 {
  float x = 0, y = 0, z = 0;
  Point3& Set(float nx, float ny, float nz) {
    x = nx, y = ny, z = nz;
    return *this;
  }
  bool operator==(const Point3&) const = default;
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  void SetIdentity() { x = y = z = 0, w = 1; }
  bool operator==(const Quat&) const = default;
};

// A scale along the axes of `axis`.
struct ScaleValue {
  Quat axis;
  Point3 scale;
  bool operator==(const ScaleValue&) const = default;
};

constexpr float kPi = 3.1415927f;

// Hamilton product, left factor first.
Quat QuatMul(const Quat& a, const Quat& b);
Quat QuatConj(const Quat& q);
// (axis · sin(angle/2), cos(angle/2)); the axis is used as given, not normalised.
Quat QuatFromAxisAngle(const Point3& axis, float angle);

// Spherical interpolation without a sign flip towards the shorter arc and without normalising;
// nearly equal quaternions blend linearly, opposite ones pass through a perpendicular one. Also
// defined for u outside [0, 1].
Quat QuatSlerp(const Quat& p, const Quat& q, float u);
// Spherical quadrangle: slerp(slerp(q1, q2, u), slerp(c1, c2, u), 2u(1 - u)).
Quat QuatSquad(const Quat& q1, const Quat& c1, const Quat& c2, const Quat& q2, float u);

inline float Lerp(float p, float q, float u) { return p + (q - p) * u; }
Point3 Lerp(const Point3& p, const Point3& q, float u);

// The fraction u eased out of the first key (e1) and into the second (e2).
float Ease(float u, float e1, float e2);
// H0 .. H3 of the cubic Hermite basis.
std::array<float, 4> HermiteBasis(float u);

}  // namespace scene3d
