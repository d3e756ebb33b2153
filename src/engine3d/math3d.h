// The engine's small vector, matrix, projection and ray helpers: free functions over plain float
// arrays, none allocating. Matrices are OpenGL's: 16 floats, column-major (row r, column c at
// r + 4c), translation in 12..14; a point is the column (x, y, z, 1).
#pragma once

#include "base/types.h"
#include "scene3d/key_math.h"

namespace e3d {

// The values and the slerp that the scene files' key tracks share with the engine.
using scene3d::Point3;
using scene3d::Quat;
using scene3d::QuatSlerp;

struct Viewport {
  i32 x = 0, y = 0, width = 0, height = 0;
};

// Ray: origin followed by direction.
struct Ray {
  Point3 origin, direction;
};

Point3* Point3Add(Point3* dst, const Point3& a, const Point3& b);
Point3* Point3Sub(Point3* dst, const Point3& a, const Point3& b);
Point3* Point3Scale(Point3* dst, float s, const Point3& v);
Point3* Point3ScaleBy(Point3* dst, const Point3& v, float s);
Point3* Point3Negate(Point3* dst, const Point3& v);
float Point3Dot(const Point3& a, const Point3& b);
Point3* Point3Cross(Point3* dst, const Point3& a, const Point3& b);
// v turned by `angle` radians about the unit axis k (right-handed).
Point3 Point3Rotated(const Point3& v, const Point3& k, float angle);
float Point3Length(const Point3& v);
// v / |v| when |v| > 0.0001, else v unchanged.
Point3* Point3Normalize(Point3* dst, const Point3& v);

// dst = a x b; dst may alias a or b.
float* Mat4Mul(float* dst, const float* a, const float* b);
void Mat4MulVec4(float* out4, const float* m, const float* v4);
// (m x (p, 1)) / w.
Point3 TransformPoint(const float* m, const Point3& p);
float* Mat4SetIdentity(float* m);
// 1 and the inverse in dst (which may alias m), or 0 when m is singular.
int Mat4Invert(float* dst, const float* m);
void Mat4Scale(float* m, const Point3& s);
void Mat4RotateZ(float* m, float angle);

// gluProject / gluUnProject: 1, or 0 when the clip w is 0 (or the inverse does not exist).
int Project(float x, float y, float z, const float* modelview, const float* projection, const Viewport& viewport,
            float* wx, float* wy, float* wz);
int Unproject(float wx, float wy, float wz, const float* modelview, const float* projection, const Viewport& viewport,
              float* x, float* y, float* z);

bool RaySphereTest(const Ray& ray, const Point3& centre, float radius_squared);
bool RaySphereRoots(const Ray& ray, const Point3& centre, float radius_squared, float* t0, float* t1);

// The matrices that SetPerspective and LookAt multiply onto OpenGL's current matrix.
void PerspectiveMatrix(float* m, float fov_y_degrees, float aspect, float near_distance, float far_distance);
void LookAtMatrix(float* m, const Point3& eye, const Point3& centre, const Point3& up);
// glFrustum(-aspect·e, aspect·e, -e, e, near, far) with e = tan(fov_y·π/360)·near, on the current
// matrix; and gluLookAt's transform on the current matrix. The caller has a GL context current.
void SetPerspective(float fov_y_degrees, float aspect, float near_distance, float far_distance);
void LookAt(float eye_x, float eye_y, float eye_z, float centre_x, float centre_y, float centre_z, float up_x,
            float up_y, float up_z);


}  // namespace e3d
