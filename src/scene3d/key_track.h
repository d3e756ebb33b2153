// Key tracks: a time-sorted array of keys of one record type, the value at any tick (the segment
// search from the key found last, the interpolation of the key record, the out-of-range rules before
// the first key and after the last) and the sorted insertion. Times are signed 32-bit ticks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scene3d/key_math.h"

namespace scene3d {

// What a track gives before its first key and after its last; other values act as Cycle.
enum class OutOfRange : i32 {
  Constant = 1,
  Cycle = 2,
  Loop = 3,  // as Cycle
  PingPong = 4,
  Linear = 5,
  Identity = 6,
  RelativeRepeat = 7,
};

// Key records. Tangents are slopes in value units per tick; the TCB fields are kept but take no
// part in any value; Bezier flags hold the in-tangent type in bits 7-9 and the out-tangent type
// in bits 10-12, type 2 being a step.
struct FloatKey { i32 time = 0; float value = 0; };
struct Point3Key { i32 time = 0; Point3 value; };
struct RotKey { i32 time = 0; Quat value; };
struct ScaleKey { i32 time = 0; ScaleValue value; };
struct TCBFields { float tension = 0, continuity = 0, bias = 0, easeIn = 0, easeOut = 0; };
struct FloatTCBKey : TCBFields { i32 time = 0; float value = 0; };
struct Point3TCBKey : TCBFields { i32 time = 0; Point3 value; };
struct RotTCBKey : TCBFields { i32 time = 0; Quat value; };
struct ScaleTCBKey : TCBFields { i32 time = 0; ScaleValue value; };
struct FloatTCB2Key { i32 time = 0; float value = 0; float easeIn = 0, easeOut = 0, inTangent = 0, outTangent = 0; };
struct Point3TCB2Key { i32 time = 0; Point3 value; float easeIn = 0, easeOut = 0; Point3 inTangent, outTangent; };
struct ScaleTCB2Key { i32 time = 0; ScaleValue value; float easeIn = 0, easeOut = 0; Point3 inTangent, outTangent; };
struct RotTCB2Key {
  i32 time = 0;
  Quat value;
  float easeIn = 0, easeOut = 0;
  Quat controlOut, controlIn;
  Point3 spinAxis;
  float spinAngle = 0;
};
struct FloatBezierKey { i32 time = 0; float value = 0; float inTangent = 0, outTangent = 0; i32 flags = 0; };
struct Point3BezierKey { i32 time = 0; Point3 value; Point3 inTangent, outTangent; i32 flags = 0; };
struct ScaleBezierKey { i32 time = 0; ScaleValue value; Point3 inTangent, outTangent; i32 flags = 0; };
struct RotBezier2Key { i32 time = 0; Quat value; Quat control; };

// The value between key a and key b at the fraction u in [0, 1): each record has its own way.
float Interpolate(const FloatKey& a, const FloatKey& b, float u);
float Interpolate(const FloatTCBKey& a, const FloatTCBKey& b, float u);
float Interpolate(const FloatTCB2Key& a, const FloatTCB2Key& b, float u);
float Interpolate(const FloatBezierKey& a, const FloatBezierKey& b, float u);
Point3 Interpolate(const Point3Key& a, const Point3Key& b, float u);
Point3 Interpolate(const Point3TCBKey& a, const Point3TCBKey& b, float u);
Point3 Interpolate(const Point3TCB2Key& a, const Point3TCB2Key& b, float u);
Point3 Interpolate(const Point3BezierKey& a, const Point3BezierKey& b, float u);
Quat Interpolate(const RotKey& a, const RotKey& b, float u);
Quat Interpolate(const RotTCBKey& a, const RotTCBKey& b, float u);
Quat Interpolate(const RotTCB2Key& a, const RotTCB2Key& b, float u);
Quat Interpolate(const RotBezier2Key& a, const RotBezier2Key& b, float u);
ScaleValue Interpolate(const ScaleKey& a, const ScaleKey& b, float u);
ScaleValue Interpolate(const ScaleTCBKey& a, const ScaleTCBKey& b, float u);
ScaleValue Interpolate(const ScaleTCB2Key& a, const ScaleTCB2Key& b, float u);
ScaleValue Interpolate(const ScaleBezierKey& a, const ScaleBezierKey& b, float u);

// The out-of-range results of each value type: extrapolation from `a` by the one-tick step to `b`
// over d ticks, anchored at `anchor` (a before the range, b after it); the identity rule at the
// range end; the relative repeat of k passes, each changing the value from `from` to `to`.
float Extrapolate(float a, float b, float anchor, float d);
Point3 Extrapolate(const Point3& a, const Point3& b, const Point3& anchor, float d);
Quat Extrapolate(const Quat& a, const Quat& b, const Quat& anchor, float d);
ScaleValue Extrapolate(const ScaleValue& a, const ScaleValue& b, const ScaleValue& anchor, float d);
float IdentityAt(float v, float dt);
Point3 IdentityAt(const Point3& v, float dt);
Quat IdentityAt(const Quat& v, float dt);
ScaleValue IdentityAt(const ScaleValue& v, float dt);
float Repeat(float vc, float from, float to, i64 k);
Point3 Repeat(const Point3& vc, const Point3& from, const Point3& to, i64 k);
Quat Repeat(const Quat& vc, const Quat& from, const Quat& to, i64 k);
ScaleValue Repeat(const ScaleValue& vc, const ScaleValue& from, const ScaleValue& to, i64 k);

// t folded into [lo, hi] (t unchanged when the range is empty).
i32 CycleTime(i32 lo, i32 hi, i32 t);

template <class Key>
class KeyTrack {
 public:
  using Value = decltype(Key::value);

  std::vector<Key> keys;  // ascending times, no two alike
  i32 cachedIndex = 0;
  i32 ortBefore = static_cast<i32>(OutOfRange::Constant);
  i32 ortAfter = static_cast<i32>(OutOfRange::Constant);

  // Inserts in time order; a key at a time already present replaces that key whole. Returns the
  // key count. Storage grows 16 keys at a time.
  int Insert(const Key& key) {
    int i = static_cast<int>(keys.size()) - 1;
    while (i >= 0 && keys[i].time > key.time) --i;
    if (i >= 0 && keys[i].time == key.time) {
      keys[i] = key;
      return static_cast<int>(keys.size());
    }
    if (keys.size() == keys.capacity()) keys.reserve((keys.size() + 16) / 16 * 16);
    keys.insert(keys.begin() + (i + 1), key);
    return static_cast<int>(keys.size());
  }
  // A key of that time and value; its other fields zero, its quaternions the identity.
  int InsertKey(i32 time, const Value& value) {
    Key k{};
    k.time = time;
    k.value = value;
    return Insert(k);
  }

  // The segment for t: the last key at or before t, or 0 before the first key.
  int FindKey(i32 t) {
    int i = cachedIndex;
    const int n = static_cast<int>(keys.size());
    if (i < 0 || i >= n) i = 0;
    if (t < keys[i].time) {
      while (i > 0 && t < keys[i].time) --i;
    } else {
      while (i < n - 1 && t >= keys[i + 1].time) ++i;
    }
    cachedIndex = i;
    return i;
  }

  Value EvaluateInRange(i32 t) {
    const int i = FindKey(t);
    if (t < keys[i].time || i == static_cast<int>(keys.size()) - 1) return keys[i].value;
    const float u = static_cast<float>(i64{t} - keys[i].time) / static_cast<float>(i64{keys[i + 1].time} - keys[i].time);
    return Interpolate(keys[i], keys[i + 1], u);
  }

  // The value at tick t into *out; a track without keys leaves *out as it was.
  void Evaluate(Value* out, i32 t) {
    if (keys.empty()) return;
    const i32 lo = keys.front().time, hi = keys.back().time;
    bool before;
    if (t < lo) {
      before = true;
    } else if (t <= hi && t != INT32_MIN) {
      *out = EvaluateInRange(t);
      return;
    } else {
      before = false;
    }
    const i64 len = i64{hi} - lo;
    auto passes = [&]() -> i64 {
      if (len <= 0) return 1;
      if (before) return (i64{lo} - t) / len + 1;
      return t > hi ? (i64{t} - hi) / len + 1 : 0;
    };
    switch (static_cast<OutOfRange>(before ? ortBefore : ortAfter)) {
      case OutOfRange::Constant:
        *out = EvaluateInRange(t);
        return;
      case OutOfRange::PingPong: {
        i32 folded = CycleTime(lo, hi, t);
        if (passes() % 2 != 0) folded = static_cast<i32>(i64{hi} + lo - folded);
        *out = EvaluateInRange(folded);
        return;
      }
      case OutOfRange::Linear: {
        if (before) {
          const Value a = EvaluateInRange(lo), b = EvaluateInRange(saturate(i64{lo} + 1));
          *out = Extrapolate(a, b, a, static_cast<float>(i64{t} - lo));
        } else {
          const Value a = EvaluateInRange(saturate(i64{hi} - 1)), b = EvaluateInRange(hi);
          *out = Extrapolate(a, b, b, static_cast<float>(i64{t} - hi));
        }
        return;
      }
      case OutOfRange::Identity: {
        const i32 e = before ? lo : hi;
        *out = IdentityAt(EvaluateInRange(e), static_cast<float>(i64{t} - e));
        return;
      }
      case OutOfRange::RelativeRepeat: {
        const Value vs = EvaluateInRange(lo), ve = EvaluateInRange(hi);
        const Value vc = EvaluateInRange(CycleTime(lo, hi, t));
        *out = before ? Repeat(vc, ve, vs, passes()) : Repeat(vc, vs, ve, passes());
        return;
      }
      default:  // Cycle, Loop and anything else
        *out = EvaluateInRange(CycleTime(lo, hi, t));
        return;
    }
  }

 private:
  static i32 saturate(i64 v) { return static_cast<i32>(std::clamp<i64>(v, INT32_MIN, INT32_MAX)); }
};

}  // namespace scene3d
