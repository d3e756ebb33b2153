// Animation controllers: the objects that hold an animated value of a scene (a node's transform or
// visibility, a light's colour, a camera's field of view, a texture map's offset) as a key track of
// one of 21 classes, read their key lines from a scene file and give the value at any tick; and the
// transform controller that combines a position, a rotation and a scale track into a node matrix.
#pragma once

#include <memory>

#include "scene3d/ase_reader.h"
#include "scene3d/key_lines.h"
#include "scene3d/key_track.h"

namespace scene3d {

// The key-track classes, named for the form of their keys.
enum class ControllerClass {
  FloatLinear, FloatSample, FloatTCB, FloatTCB2, FloatBezier,
  Point3Linear, Point3Sample, Point3TCB, Point3TCB2, Point3Bezier,
  RotSample, RotLinear, RotTCB, RotTCB2, RotBezier, RotBezier2,
  ScaleSample, ScaleLinear, ScaleTCB, ScaleTCB2, ScaleBezier,
  PRS,  // the transform controller
};

// What a controller's value is.
enum class ValueKind { Float, Point3, Rot, Scale, Matrix };

class Controller {
 public:
  virtual ~Controller() = default;
  virtual ControllerClass Class() const = 0;
  virtual ValueKind Kind() const = 0;
  // Reads `count` key lines (nothing when count <= 0), inserting each.
  virtual void ReadKeys(AseReader& r, i32 count) = 0;
  // Reads one key line and inserts it; returns the number of keys.
  virtual int ReadKey(AseReader& r) = 0;
  // "%d %d": the out-of-range rules before the first key and after the last.
  virtual void ReadOutOfRange(AseReader& r) = 0;
};

// A controller of values of type V.
template <class V>
class ValueController : public Controller {
 public:
  // The value at tick t into *out; a track without keys leaves *out as it was.
  virtual void Evaluate(V* out, i32 t) = 0;
  // A key of that time and value (its other fields zero, its quaternions the identity); returns the
  // number of keys.
  virtual int InsertKey(i32 time, const V& value) = 0;
  // A first key at tick 0 for an empty track; a track with keys is left as it is. Returns the number
  // of keys.
  virtual int EnsureKey(const V& value) = 0;
};

using FloatController = ValueController<float>;
using Point3Controller = ValueController<Point3>;
using RotController = ValueController<Quat>;
using ScaleController = ValueController<ScaleValue>;

template <class V>
constexpr ValueKind kValueKind = std::is_same_v<V, float>    ? ValueKind::Float
                                 : std::is_same_v<V, Point3> ? ValueKind::Point3
                                 : std::is_same_v<V, Quat>   ? ValueKind::Rot
                                                             : ValueKind::Scale;

// One class of key track. Rotation samples are each relative to the sample before.
template <class Key, ControllerClass C>
class KeyController final : public ValueController<decltype(Key::value)> {
 public:
  using Value = decltype(Key::value);
  static constexpr bool kRelative = C == ControllerClass::RotSample;

  ControllerClass Class() const override { return C; }
  ValueKind Kind() const override { return kValueKind<Value>; }
  void ReadKeys(AseReader& r, i32 count) override { scene3d::ReadKeys(r, track, count, kRelative); }
  int ReadKey(AseReader& r) override { return scene3d::ReadKey(r, track, kRelative); }
  void ReadOutOfRange(AseReader& r) override { scene3d::ReadOutOfRange(r, track); }
  void Evaluate(Value* out, i32 t) override { track.Evaluate(out, t); }
  int InsertKey(i32 time, const Value& value) override { return track.InsertKey(time, value); }
  int EnsureKey(const Value& value) override {
    return track.keys.empty() ? InsertKey(0, value) : static_cast<int>(track.keys.size());
  }

  KeyTrack<Key> track;
};

using FloatLinearController = KeyController<FloatKey, ControllerClass::FloatLinear>;
using FloatSampleController = KeyController<FloatKey, ControllerClass::FloatSample>;
using FloatTCBController = KeyController<FloatTCBKey, ControllerClass::FloatTCB>;
using FloatTCB2Controller = KeyController<FloatTCB2Key, ControllerClass::FloatTCB2>;
using FloatBezierController = KeyController<FloatBezierKey, ControllerClass::FloatBezier>;
using Point3LinearController = KeyController<Point3Key, ControllerClass::Point3Linear>;
using Point3SampleController = KeyController<Point3Key, ControllerClass::Point3Sample>;
using Point3TCBController = KeyController<Point3TCBKey, ControllerClass::Point3TCB>;
using Point3TCB2Controller = KeyController<Point3TCB2Key, ControllerClass::Point3TCB2>;
using Point3BezierController = KeyController<Point3BezierKey, ControllerClass::Point3Bezier>;
using RotSampleController = KeyController<RotKey, ControllerClass::RotSample>;
using RotLinearController = KeyController<RotKey, ControllerClass::RotLinear>;
using RotTCBController = KeyController<RotTCBKey, ControllerClass::RotTCB>;
using RotTCB2Controller = KeyController<RotTCB2Key, ControllerClass::RotTCB2>;
using RotBezierController = KeyController<RotKey, ControllerClass::RotBezier>;
using RotBezier2Controller = KeyController<RotBezier2Key, ControllerClass::RotBezier2>;
using ScaleSampleController = KeyController<ScaleKey, ControllerClass::ScaleSample>;
using ScaleLinearController = KeyController<ScaleKey, ControllerClass::ScaleLinear>;
using ScaleTCBController = KeyController<ScaleTCBKey, ControllerClass::ScaleTCB>;
using ScaleTCB2Controller = KeyController<ScaleTCB2Key, ControllerClass::ScaleTCB2>;
using ScaleBezierController = KeyController<ScaleBezierKey, ControllerClass::ScaleBezier>;

// A new, empty key track of class c (both out-of-range rules constant); null for PRS.
std::unique_ptr<Controller> MakeController(ControllerClass c);

// 4x4 matrices as 16 floats, column-major (row r, column c at 4c + r), translation in 12..14.

// The rotation matrix of the conjugate of q (q need not be of unit length), as the engine's nodes
// use it.
void QuatToMatrix(float* m, const Quat& q);
// T(p) · R(r) · R(conj(s.axis)) · K(s.scale) · R(s.axis).
void ComposePRS(float* m, const Point3& p, const Quat& r, const ScaleValue& s);
// The position, rotation and axis-aligned scale of a matrix (the inverse of ComposePRS for a
// matrix without shear). A column of length 0 gives a scale of 0 and no rotation along it.
void MatrixToPRS(const float* m, Point3* p, Quat* r, ScaleValue* s);

// The transform controller: a position, a rotation and a scale track into a node's local matrix.
class PRSController final : public Controller {
 public:
  ControllerClass Class() const override { return ControllerClass::PRS; }
  ValueKind Kind() const override { return ValueKind::Matrix; }
  void ReadKeys(AseReader&, i32) override {}
  int ReadKey(AseReader&) override { return 0; }
  void ReadOutOfRange(AseReader&) override {}

  // The matrix at tick t. A missing track stands for no move, no turn and unit scale.
  void Evaluate(float* out, i32 t);
  // Creates the missing tracks (position, rotation and scale samples) and gives each empty track
  // one key at tick 0 from the matrix's parts; returns the scale track's key count.
  int EnsureKey(const float* matrix);

  std::unique_ptr<Point3Controller> position;
  std::unique_ptr<RotController> rotation;
  std::unique_ptr<ScaleController> scale;
};

}  // namespace scene3d
