/*
 * Parses the key lines of a scene file, with one ReadKeyLine overload for each key type. A line
 * starts with the time and value, read by the common overload for the value's type, and a failure
 * there rejects the key; the fields particular to the key class are then read by a second scan
 * whose count is not checked. Rotations are written as axis and angle and turned into quaternions
 * here. AccumulateRotation turns a relative rotation into an absolute one, using the last key of
 * the track.
 */
#include "scene3d/key_lines.h"

namespace scene3d {
namespace {

// The common part of a line: time and value.
bool common(AseReader& r, i32* time, float* v) { return r.scan<"%d %f">(time, v) == 2; }
// The overload is chosen by the type of the key's value, which lets the templates below serve
// several key types.
bool common(AseReader& r, i32* time, Point3* p) { return r.scan<"%d %f %f %f">(time, &p->x, &p->y, &p->z) == 4; }
bool common(AseReader& r, i32* time, Quat* q) {
  Point3 axis;
  float angle = 0;
  const bool ok = r.scan<"%d %f %f %f %f">(time, &axis.x, &axis.y, &axis.z, &angle) == 5;
  *q = QuatFromAxisAngle(axis, angle);
  return ok;
}
// Eight numbers: the time, three scale factors, then the axis and angle of the frame the scale
// acts in. All of them must be present.
bool common(AseReader& r, i32* time, ScaleValue* s) {
  Point3 axis;
  float angle = 0;
  const bool ok = r.scan<"%d %f %f %f %f %f %f %f">(time, &s->scale.x, &s->scale.y, &s->scale.z, &axis.x, &axis.y,
                                                    &axis.z, &angle) == 8;
  s->axis = QuatFromAxisAngle(axis, angle);
  return ok;
}

// The five parameters come after the whole value, so for a scale key they follow its axis and
// angle.
template <class K>
bool tcb(AseReader& r, K* k) {
  if (!common(r, &k->time, &k->value)) return false;
  r.scan<"%f %f %f %f %f">(&k->tension, &k->continuity, &k->bias, &k->easeIn, &k->easeOut);
  return true;
}

// Here the ease values come before the tangents, and the in tangent before the out tangent.
template <class K>
bool tcb2_point(AseReader& r, K* k) {
  if (!common(r, &k->time, &k->value)) return false;
  r.scan<"%f %f %f %f %f %f %f %f">(&k->easeIn, &k->easeOut, &k->inTangent.x, &k->inTangent.y, &k->inTangent.z,
                                     &k->outTangent.x, &k->outTangent.y, &k->outTangent.z);
  return true;
}

// No ease values in this form; the line ends with the integer flags.
template <class K>
bool bezier_point(AseReader& r, K* k) {
  if (!common(r, &k->time, &k->value)) return false;
  r.scan<"%f %f %f %f %f %f %d">(&k->inTangent.x, &k->inTangent.y, &k->inTangent.z, &k->outTangent.x,
                                  &k->outTangent.y, &k->outTangent.z, &k->flags);
  return true;
}

}  // namespace

bool ReadKeyLine(AseReader& r, FloatKey* k) { return common(r, &k->time, &k->value); }
bool ReadKeyLine(AseReader& r, Point3Key* k) { return common(r, &k->time, &k->value); }
bool ReadKeyLine(AseReader& r, RotKey* k) { return common(r, &k->time, &k->value); }
bool ReadKeyLine(AseReader& r, ScaleKey* k) { return common(r, &k->time, &k->value); }
bool ReadKeyLine(AseReader& r, FloatTCBKey* k) { return tcb(r, k); }
bool ReadKeyLine(AseReader& r, Point3TCBKey* k) { return tcb(r, k); }
bool ReadKeyLine(AseReader& r, RotTCBKey* k) { return tcb(r, k); }
bool ReadKeyLine(AseReader& r, ScaleTCBKey* k) { return tcb(r, k); }
bool ReadKeyLine(AseReader& r, Point3TCB2Key* k) { return tcb2_point(r, k); }
bool ReadKeyLine(AseReader& r, ScaleTCB2Key* k) { return tcb2_point(r, k); }
bool ReadKeyLine(AseReader& r, Point3BezierKey* k) { return bezier_point(r, k); }
bool ReadKeyLine(AseReader& r, ScaleBezierKey* k) { return bezier_point(r, k); }

// Same order as tcb2_point, but the tangents are single floats without x, y and z, so the template
// cannot serve this key.
bool ReadKeyLine(AseReader& r, FloatTCB2Key* k) {
  if (!common(r, &k->time, &k->value)) return false;
  r.scan<"%f %f %f %f">(&k->easeIn, &k->easeOut, &k->inTangent, &k->outTangent);
  return true;
}

// The out control comes before the in control, the reverse of the tangent order in the other
// forms. The spin stays an axis and an angle because a quaternion would lose whole turns.
bool ReadKeyLine(AseReader& r, RotTCB2Key* k) {
  if (!common(r, &k->time, &k->value)) return false;
  Point3 out_axis, in_axis;
  // Zero angles keep the conversions below from using unset values if the scan stops early.
  float out_angle = 0, in_angle = 0;
  r.scan<"%f %f %f %f %f %f %f %f %f %f %f %f %f %f">(&k->easeIn, &k->easeOut, &out_axis.x, &out_axis.y, &out_axis.z,
                                                      &out_angle, &in_axis.x, &in_axis.y, &in_axis.z, &in_angle,
                                                      &k->spinAxis.x, &k->spinAxis.y, &k->spinAxis.z, &k->spinAngle);
  k->controlOut = QuatFromAxisAngle(out_axis, out_angle);
  k->controlIn = QuatFromAxisAngle(in_axis, in_angle);
  return true;
}

bool ReadKeyLine(AseReader& r, FloatBezierKey* k) {
  if (!common(r, &k->time, &k->value)) return false;
  r.scan<"%f %f %d">(&k->inTangent, &k->outTangent, &k->flags);
  return true;
}

// A single control rotation follows the value, written as axis and angle like the value itself.
bool ReadKeyLine(AseReader& r, RotBezier2Key* k) {
  if (!common(r, &k->time, &k->value)) return false;
  Point3 axis;
  float angle = 0;
  r.scan<"%f %f %f %f">(&axis.x, &axis.y, &axis.z, &angle);
  k->control = QuatFromAxisAngle(axis, angle);
  return true;
}

// The base is whatever key is last in the track, so relative samples have to be accumulated in
// order, each before its own key is inserted. The first sample has no base and is taken as
// absolute.
Quat AccumulateRotation(const KeyTrack<RotKey>& track, const Quat& relative) {
  if (track.keys.empty()) return relative;
  const Quat& p = track.keys.back().value;
  Quat n = QuatMul(p, relative);
  // q and -q are the same rotation; the sign nearer to the previous key is kept, by comparing the
  // squared lengths of sum and difference. With p = (0, 0, 0, 1) and n = (0, 0, 0, -1) these are 0
  // and 4, so n is negated.
  const float sx = p.x + n.x, sy = p.y + n.y, sz = p.z + n.z, sw = p.w + n.w;
  const float dx = p.x - n.x, dy = p.y - n.y, dz = p.z - n.z, dw = p.w - n.w;
  if (sx * sx + sy * sy + sz * sz + sw * sw < dx * dx + dy * dy + dz * dz + dw * dw) n = {-n.x, -n.y, -n.z, -n.w};
  return n;
}

}  // namespace scene3d
