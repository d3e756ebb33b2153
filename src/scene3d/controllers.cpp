/*
 * Builds key tracks by class and converts both ways between a node matrix and its position,
 * rotation and scale. PRSController::Evaluate samples its three tracks and hands the parts to
 * ComposePRS, which starts from QuatToMatrix; EnsureKey goes the other way, splitting a matrix
 * with MatrixToPRS and seeding the tracks with the parts. Both directions rely on the same
 * transposed quaternion convention, so a sign changed in QuatToMatrix has to change in MatrixToPRS
 * too.
 */
#include "scene3d/controllers.h"

#include <cmath>
#include <cstring>

namespace scene3d {

std::unique_ptr<Controller> MakeController(ControllerClass c) {
  using CC = ControllerClass;
  // With no default case, a compiler that warns about unhandled enumerators points out a class
  // missing here. PRS leaves by the null return because the transform controller is not a key
  // track.
  switch (c) {
    case CC::FloatLinear: return std::make_unique<FloatLinearController>();
    case CC::FloatSample: return std::make_unique<FloatSampleController>();
    case CC::FloatTCB: return std::make_unique<FloatTCBController>();
    case CC::FloatTCB2: return std::make_unique<FloatTCB2Controller>();
    case CC::FloatBezier: return std::make_unique<FloatBezierController>();
    case CC::Point3Linear: return std::make_unique<Point3LinearController>();
    case CC::Point3Sample: return std::make_unique<Point3SampleController>();
    case CC::Point3TCB: return std::make_unique<Point3TCBController>();
    case CC::Point3TCB2: return std::make_unique<Point3TCB2Controller>();
    case CC::Point3Bezier: return std::make_unique<Point3BezierController>();
    case CC::RotSample: return std::make_unique<RotSampleController>();
    case CC::RotLinear: return std::make_unique<RotLinearController>();
    case CC::RotTCB: return std::make_unique<RotTCBController>();
    case CC::RotTCB2: return std::make_unique<RotTCB2Controller>();
    case CC::RotBezier: return std::make_unique<RotBezierController>();
    case CC::RotBezier2: return std::make_unique<RotBezier2Controller>();
    case CC::ScaleSample: return std::make_unique<ScaleSampleController>();
    case CC::ScaleLinear: return std::make_unique<ScaleLinearController>();
    case CC::ScaleTCB: return std::make_unique<ScaleTCBController>();
    case CC::ScaleTCB2: return std::make_unique<ScaleTCB2Controller>();
    case CC::ScaleBezier: return std::make_unique<ScaleBezierController>();
    case CC::PRS: break;
  }
  return nullptr;
}

void QuatToMatrix(float* m, const Quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  // Dividing by the squared length normalises q, which therefore must not be all zeros. For a
  // quarter turn about z, (0, 0, 0.707, 0.707), e is 2, m[1] is -1 and m[4] is 1, so the x axis
  // turns to -y.
  const float e = 2.0f / (x * x + y * y + z * z + w * w);
  m[0] = 1 - e * (y * y + z * z), m[1] = e * (x * y - w * z), m[2] = e * (x * z + w * y), m[3] = 0;
  m[4] = e * (x * y + w * z), m[5] = 1 - e * (x * x + z * z), m[6] = e * (y * z - w * x), m[7] = 0;
  m[8] = e * (x * z - w * y), m[9] = e * (y * z + w * x), m[10] = 1 - e * (x * x + y * y), m[11] = 0;
  m[12] = m[13] = m[14] = 0, m[15] = 1;
}

namespace {

// The 3x3 product a · b of the rotation-and-scale parts (column-major, stride 4).
void mul3(float* out, const float* a, const float* b) {
  // The product is built apart from out because ComposePRS passes the same array as out and a. The
  // fourth element of each column is neither computed nor copied, so out keeps its own.
  float r[12];
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row)
      r[4 * c + row] = a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2];
  for (int c = 0; c < 3; ++c) std::memcpy(out + 4 * c, r + 4 * c, 3 * sizeof(float));
}

}  // namespace

void ComposePRS(float* m, const Point3& p, const Quat& r, const ScaleValue& s) {
  QuatToMatrix(m, r);
  const Quat& a = s.axis;
  if (a.x == 0 && a.y == 0 && a.z == 0) {
    // Scale along the node's own axes: R · K scales R's columns.
    for (int k = 0; k < 3; ++k) m[k] *= s.scale.x, m[4 + k] *= s.scale.y, m[8 + k] *= s.scale.z;
  } else {
    // Multiplied from the right: back becomes K · R(axis), toward takes R(conj(axis)) times that,
    // and m, still the pure rotation, is multiplied by the result last.
    float toward[16], back[16];
    QuatToMatrix(toward, QuatConj(a));
    QuatToMatrix(back, a);
    // K · R(axis) scales the rows of R(axis).
    for (int c = 0; c < 3; ++c) back[4 * c] *= s.scale.x, back[4 * c + 1] *= s.scale.y, back[4 * c + 2] *= s.scale.z;
    mul3(toward, toward, back);
    mul3(m, m, toward);
  }
  m[12] = p.x, m[13] = p.y, m[14] = p.z;
}

void MatrixToPRS(const float* m, Point3* p, Quat* r, ScaleValue* s) {
  float c[3], n[16] = {};
  for (int k = 0; k < 3; ++k) {
    c[k] = std::sqrt(m[4 * k] * m[4 * k] + m[4 * k + 1] * m[4 * k + 1] + m[4 * k + 2] * m[4 * k + 2]);
    // A zero column stays zero instead of being divided by its length.
    const float f = c[k] > 0 ? 1.0f / c[k] : 0.0f;
    for (int j = 0; j < 3; ++j) n[4 * k + j] = m[4 * k + j] * f;
  }
  *p = {m[12], m[13], m[14]};
  const float one = m[15], tr = n[0] + n[5] + n[10];
  Quat q;
  // For a unit quaternion the trace plus one is 4w², so g is 2w and f is 1/(4w), which turns each
  // difference of mirrored elements, such as 4wx, into a component. The identity has trace 3,
  // giving g = 2 and w = 1.
  if (tr > 0) {
    const float g = std::sqrt(tr + one), f = 0.5f / g;
    q = {(n[9] - n[6]) * f, (n[2] - n[8]) * f, (n[4] - n[1]) * f, g / 2};
  } else {
    // Picks the largest diagonal element (n[5 * i] is element i), so that g, twice the largest of
    // x, y and z, stays well away from zero as a divisor. A half turn about y has the diagonal -1,
    // 1, -1: i is 1, g is 2 and y is 1.
    int i = n[5] > n[0] ? 1 : 0;
    if (n[10] > n[5 * i]) i = 2;
    if (i == 0) {
      const float g = std::sqrt(n[0] - (n[10] + n[5]) + one), f = 0.5f / g;
      q = {g / 2, (n[4] + n[1]) * f, (n[8] + n[2]) * f, (n[9] - n[6]) * f};
    } else if (i == 1) {
      const float g = std::sqrt(n[5] - (n[10] + n[0]) + one), f = 0.5f / g;
      q = {(n[4] + n[1]) * f, g / 2, (n[9] + n[6]) * f, (n[2] - n[8]) * f};
    } else {
      const float g = std::sqrt(n[10] - (n[5] + n[0]) + one), f = 0.5f / g;
      q = {(n[8] + n[2]) * f, (n[9] + n[6]) * f, g / 2, (n[4] - n[1]) * f};
    }
  }
  // A degenerate matrix (zero columns, or not a rotation at all) gives no usable quaternion.
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) q = Quat{};
  *r = q;
  // The identity axis makes ComposePRS take its plain column-scaling branch.
  s->axis = Quat{};
  s->scale = {c[0], c[1], c[2]};
}

void PRSController::Evaluate(float* out, i32 t) {
  ScaleValue s;
  s.scale = {1, 1, 1};
  Quat r;
  Point3 p;
  // Tracks without keys leave their argument alone, so the defaults above also cover a track that
  // exists but is empty.
  if (scale) scale->Evaluate(&s, t);
  if (rotation) rotation->Evaluate(&r, t);
  if (position) position->Evaluate(&p, t);
  ComposePRS(out, p, r, s);
}

int PRSController::EnsureKey(const float* matrix) {
  // Only null pointers are filled; a track that was already set keeps its class.
  if (!position) position = std::make_unique<Point3SampleController>();
  if (!rotation) rotation = std::make_unique<RotSampleController>();
  if (!scale) scale = std::make_unique<ScaleSampleController>();
  Point3 p;
  Quat r;
  ScaleValue s;
  MatrixToPRS(matrix, &p, &r, &s);
  position->EnsureKey(p);
  rotation->EnsureKey(r);
  return scale->EnsureKey(s);
}

}  // namespace scene3d
