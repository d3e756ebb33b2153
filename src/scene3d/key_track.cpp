/*
 * Gives each key record its blend between two keys, and each value type its rules outside the
 * keyed range. KeyTrack::Evaluate finds the segment and fraction and picks Interpolate by
 * overload; outside the range it may fold the tick with CycleTime, or combine in-range samples
 * through Extrapolate, IdentityAt or Repeat. TCB2 records ease the fraction first, and float,
 * point and scale Bezier records test for a step. Nothing here holds state.
 */
#include "scene3d/key_track.h"

#include <algorithm>

namespace scene3d {
namespace {

Point3 add(const Point3& a, const Point3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 sub(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 scaled(const Point3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Hermite blend of two keys' values with their tangents at the eased fraction.
float hermite(const std::array<float, 4>& h, float a, float b, float out_tangent, float in_tangent) {
  return h[0] * a + h[1] * b + h[2] * out_tangent + h[3] * in_tangent;
}
Point3 hermite(const std::array<float, 4>& h, const Point3& a, const Point3& b, const Point3& out_t, const Point3& in_t) {
  return {hermite(h, a.x, b.x, out_t.x, in_t.x), hermite(h, a.y, b.y, out_t.y, in_t.y),
          hermite(h, a.z, b.z, out_t.z, in_t.z)};
}

// Type 2 is 2 << 10 = 0x800 in the out-tangent field and 2 << 7 = 0x100 in the in-tangent field.
constexpr i32 kOutStepMask = 0x1C00, kOutStep = 0x800, kInStepMask = 0x380, kInStep = 0x100;

template <class K>
bool is_step(const K& a, const K& b) {
  return (a.flags & kOutStepMask) == kOutStep || (b.flags & kInStepMask) == kInStep;
}

float bezier(float p0, float out_tangent, float in_tangent, float p3, float third, float u) {
  // Slope times a third of the duration places the inner control points: from p0 = 0, an out
  // tangent of 2 per tick over 30 ticks puts p1 at 20.
  const float p1 = p0 + out_tangent * third, p2 = p3 + in_tangent * third;
  const float v = 1 - u;
  return v * (v * (v * p0 + 3 * u * p1) + 3 * u * u * p2) + u * u * u * p3;
}
Point3 bezier(const Point3& p0, const Point3& out_t, const Point3& in_t, const Point3& p3, float third, float u) {
  return {bezier(p0.x, out_t.x, in_t.x, p3.x, third, u), bezier(p0.y, out_t.y, in_t.y, p3.y, third, u),
          bezier(p0.z, out_t.z, in_t.z, p3.z, third, u)};
}

// A third of the segment's duration in ticks: the tangents are per tick.
template <class K>
float third_of(const K& a, const K& b) {
  return static_cast<float>(i64{b.time} - a.time) * 0.33333334f;
}

template <class K, class V>
V bezier_segment(const K& a, const K& b, const V& av, const V& bv, float u) {
  // A step at either end holds a's value. On a very long segment u can round to exactly 1, and
  // then b's value is given.
  if (is_step(a, b)) return u == 1 ? bv : av;
  return bezier(av, a.outTangent, b.inTangent, bv, third_of(a, b), u);
}

// The rotation of D about its own axis, m times (m may be negative or fractional).
Quat turns(const Quat& d, double m) {
  double x = d.x, y = d.y, z = d.z, w = d.w;
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  if (len > 0) {
    x /= len, y /= len, z /= len, w /= len;
  } else {
    x = y = z = 0, w = 1;
  }
  // Rounding can leave w just past 1, where acos gives NaN. For a quarter turn and m = 3, theta is
  // 90 degrees and half is 135, the half angle of 270 degrees.
  const double h = std::acos(std::clamp(w, -1.0, 1.0)), theta = 2 * h, s = std::sin(h);
  double ax = 0, ay = 0, az = 0;
  if (std::fabs(s) > 1e-6) ax = x / s, ay = y / s, az = z / s;
  const double half = theta * m / 2, sh = std::sin(half);
  return {static_cast<float>(ax * sh), static_cast<float>(ay * sh), static_cast<float>(az * sh),
          static_cast<float>(std::cos(half))};
}

// Spins beyond this many half turns are no animation a file can mean (and would take as many
// steps to count); such keys interpolate as if they had no spin.
constexpr float kMaxSpinHalfTurns = 65536;

Quat rot_spin(const RotTCB2Key& a, const RotTCB2Key& b, float u) {
  const float ue = Ease(u, a.easeOut, b.easeIn);
  const Quat& A = a.controlOut;
  const Quat& B = b.controlIn;
  const float angle = b.spinAngle;
  constexpr float L = kPi - 0.0001f;
  float h = angle / 2;
  // Spin takes over from about one full turn, where h nears pi. Smaller and negative angles, NaN
  // and angles past the limit take the plain squad; the negated comparison is what catches NaN.
  if (h < L || !(h < kMaxSpinHalfTurns * kPi)) return QuatSquad(a.value, A, B, b.value, ue);
  int n = 0;
  // Splits h into n times pi plus a rest, so n + h / pi is the number of full turns: a spin of 4
  // pi gives n = 2 and h = 0.
  while (h > L) {
    h -= kPi;
    ++n;
  }
  if (h < 0) h = 0;
  float t = angle * ue / kPi;
  // With w = 0 and a unit axis this is a half turn, so P is a's rotation half a turn on, and t
  // counts half turns.
  const Quat spin{b.spinAxis.x, b.spinAxis.y, b.spinAxis.z, 0};
  const Quat P = QuatMul(a.value, spin);
  if (t < 1) return QuatSquad(a.value, A, P, P, t);
  // Positive only in the last half turn: for 4 pi, t = 4 ue and r = 4 ue - 3, so the approach to b
  // starts at ue = 0.75 and reaches b.value at r = 1.
  const float r = (t + 1) - 2 * (n + h / kPi);
  if (r > 0) {
    Quat N = QuatMul(b.value, spin);
    N = {-N.x, -N.y, -N.z, -N.w};
    return QuatSquad(N, N, B, b.value, r);
  }
  // Two half turns bring back the same rotation, so whole turns can be dropped from t.
  if (t >= 2) t = std::fmod(t, 2.0f);
  return QuatSlerp(a.value, P, t);
}

}  // namespace

float Interpolate(const FloatKey& a, const FloatKey& b, float u) { return Lerp(a.value, b.value, u); }
float Interpolate(const FloatTCBKey& a, const FloatTCBKey& b, float u) { return Lerp(a.value, b.value, u); }
float Interpolate(const FloatTCB2Key& a, const FloatTCB2Key& b, float u) {
  return hermite(HermiteBasis(Ease(u, a.easeOut, b.easeIn)), a.value, b.value, a.outTangent, b.inTangent);
}
float Interpolate(const FloatBezierKey& a, const FloatBezierKey& b, float u) { return bezier_segment(a, b, a.value, b.value, u); }

Point3 Interpolate(const Point3Key& a, const Point3Key& b, float u) { return Lerp(a.value, b.value, u); }
Point3 Interpolate(const Point3TCBKey& a, const Point3TCBKey& b, float u) { return Lerp(a.value, b.value, u); }
Point3 Interpolate(const Point3TCB2Key& a, const Point3TCB2Key& b, float u) {
  return hermite(HermiteBasis(Ease(u, a.easeOut, b.easeIn)), a.value, b.value, a.outTangent, b.inTangent);
}
Point3 Interpolate(const Point3BezierKey& a, const Point3BezierKey& b, float u) { return bezier_segment(a, b, a.value, b.value, u); }

Quat Interpolate(const RotKey& a, const RotKey& b, float u) { return QuatSlerp(a.value, b.value, u); }
Quat Interpolate(const RotTCBKey& a, const RotTCBKey& b, float u) { return QuatSlerp(a.value, b.value, u); }
Quat Interpolate(const RotTCB2Key& a, const RotTCB2Key& b, float u) { return rot_spin(a, b, u); }
Quat Interpolate(const RotBezier2Key& a, const RotBezier2Key& b, float u) {
  return QuatSquad(a.value, a.control, b.control, b.value, u);
}

ScaleValue Interpolate(const ScaleKey& a, const ScaleKey& b, float u) {
  return {QuatSlerp(a.value.axis, b.value.axis, u), Lerp(a.value.scale, b.value.scale, u)};
}
ScaleValue Interpolate(const ScaleTCBKey& a, const ScaleTCBKey& b, float u) {
  return {QuatSlerp(a.value.axis, b.value.axis, u), Lerp(a.value.scale, b.value.scale, u)};
}
ScaleValue Interpolate(const ScaleTCB2Key& a, const ScaleTCB2Key& b, float u) {
  const float ue = Ease(u, a.easeOut, b.easeIn);
  return {QuatSlerp(a.value.axis, b.value.axis, ue),
          hermite(HermiteBasis(ue), a.value.scale, b.value.scale, a.outTangent, b.inTangent)};
}
ScaleValue Interpolate(const ScaleBezierKey& a, const ScaleBezierKey& b, float u) {
  return {QuatSlerp(a.value.axis, b.value.axis, u), bezier_segment(a, b, a.value.scale, b.value.scale, u)};
}

// The samples are one tick apart, so b - a is the slope: 10 and 12 anchored at 12 give 22 five
// ticks on.
float Extrapolate(float a, float b, float anchor, float d) { return anchor + (b - a) * d; }
Point3 Extrapolate(const Point3& a, const Point3& b, const Point3& anchor, float d) {
  return {Extrapolate(a.x, b.x, anchor.x, d), Extrapolate(a.y, b.y, anchor.y, d), Extrapolate(a.z, b.z, anchor.z, d)};
}
Quat Extrapolate(const Quat& a, const Quat& b, const Quat& anchor, float d) {
  // The inner product is one tick's rotation in a's own frame, hence its place to the right of the
  // anchor; a negative d turns it backwards.
  return QuatMul(anchor, turns(QuatMul(QuatConj(a), b), d));
}
ScaleValue Extrapolate(const ScaleValue& a, const ScaleValue& b, const ScaleValue& anchor, float d) {
  return {anchor.axis, Extrapolate(a.scale, b.scale, anchor.scale, d)};
}

float IdentityAt(float v, float dt) { return v + dt; }
Point3 IdentityAt(const Point3& v, float dt) { return {v.x + dt, v.y + dt, v.z + dt}; }
Quat IdentityAt(const Quat& v, float) { return v; }
ScaleValue IdentityAt(const ScaleValue& v, float) { return v; }

// A pass from 0 to 10 with vc = 3 and k = 2 gives 23. Before the range the caller swaps from and
// to, so the change is taken away.
float Repeat(float vc, float from, float to, i64 k) { return vc + static_cast<float>(k) * (to - from); }
Point3 Repeat(const Point3& vc, const Point3& from, const Point3& to, i64 k) {
  return add(vc, scaled(sub(to, from), static_cast<float>(k)));
}
Quat Repeat(const Quat& vc, const Quat& from, const Quat& to, i64 k) {
  return QuatMul(vc, turns(QuatMul(QuatConj(from), to), static_cast<double>(k)));
}
ScaleValue Repeat(const ScaleValue& vc, const ScaleValue& from, const ScaleValue& to, i64 k) {
  return {to.axis, Repeat(vc.scale, from.scale, to.scale, k)};
}

i32 CycleTime(i32 lo, i32 hi, i32 t) {
  const i64 len = i64{hi} - lo;
  if (len <= 0) return t;
  // The remainder has the sign of t - lo, so earlier ticks count back from hi: in [0, 100], 250
  // gives 50 and -30 gives 70, while 200 lands on 0 and -100 on 100.
  return static_cast<i32>((i64{t} - lo) % len + (t < lo ? hi : lo));
}

}  // namespace scene3d
