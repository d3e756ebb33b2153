// The engine's maths against GLM (an oracle only) over random inputs, and the edge cases of each
// helper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#define GLM_FORCE_CTOR_INIT
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine3d/math3d.h"

namespace {

using namespace e3d;

// Random floats and matrices from a fixed seed. Each test makes its own instance, so its inputs
// don't depend on which tests ran before, and a failing round comes back on the next run.
struct Random {
  std::mt19937 gen{20261218};
  float operator()(float lo = -10.0f, float hi = 10.0f) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  void matrix(float* m, bool affine) {
    for (int i = 0; i < 16; ++i) m[i] = (*this)();
    // Matrices are stored column by column, so elements 3, 7, 11 and 15 form the bottom row.
    // Setting it to 0 0 0 1 keeps w at 1 for transformed points.
    if (affine) m[3] = m[7] = m[11] = 0, m[15] = 1;
  }
};

glm::mat4 to_glm(const float* m) { return glm::make_mat4(m); }

// Compares 16 elements in storage order. The tolerance is absolute for values up to 1 and relative
// above: at 1e-5, a wanted 200 may be off by 0.002, a wanted 0.1 by 0.00001. The assertion leaves
// only this helper, so the calling test goes on with its next check.
void expect_near_matrix(const float* got, const glm::mat4& want, float tolerance, const char* what, int round) {
  const float* w = glm::value_ptr(want);
  for (int i = 0; i < 16; ++i) {
    const float scale = std::max(1.0f, std::fabs(w[i]));
    ASSERT_NEAR(got[i], w[i], tolerance * scale) << what << " element " << i << " round " << round;
  }
}

constexpr int kRounds = 500;

TEST(Math3D, ProductsAndTransformsMatchGlm) {
  Random rnd;
  for (int round = 0; round < kRounds; ++round) {
    float a[16], b[16], c[16];
    rnd.matrix(a, false);
    rnd.matrix(b, false);
    Mat4Mul(c, a, b);
    expect_near_matrix(c, to_glm(a) * to_glm(b), 1e-5f, "Mat4Mul", round);
    float v[4] = {rnd(), rnd(), rnd(), rnd()}, r[4];
    Mat4MulVec4(r, a, v);
    const glm::vec4 want = to_glm(a) * glm::vec4(v[0], v[1], v[2], v[3]);
    for (int k = 0; k < 4; ++k) ASSERT_NEAR(r[k], want[k], 1e-4f * std::max(1.0f, std::fabs(want[k])));
    const Point3 p{rnd(), rnd(), rnd()};
    const glm::vec4 h = to_glm(a) * glm::vec4(p.x, p.y, p.z, 1.0f);
    // The engine's result is compared after the division by w, which magnifies rounding errors
    // when w is close to 0.
    if (std::fabs(h.w) < 0.1f) continue;
    const Point3 t = TransformPoint(a, p);
    EXPECT_NEAR(t.x, h.x / h.w, 1e-3f * std::max(1.0f, std::fabs(h.x / h.w))) << round;
    EXPECT_NEAR(t.z, h.z / h.w, 1e-3f * std::max(1.0f, std::fabs(h.z / h.w))) << round;
  }
}

TEST(Math3D, InversesMatchGlmForAffineAndProjectiveMatrices) {
  Random rnd;
  for (int round = 0; round < kRounds; ++round) {
    for (bool affine : {true, false}) {
      float m[16], inv[16];
      rnd.matrix(m, affine);
      const glm::mat4 g = to_glm(m);
      if (std::fabs(glm::determinant(g)) < 1.0f) continue;  // badly conditioned: no fair oracle
      ASSERT_EQ(Mat4Invert(inv, m), 1) << round;
      // The tolerance is far wider than for products, since inversion loses more digits, even with
      // the small determinants left out.
      expect_near_matrix(inv, glm::inverse(g), 2e-3f, affine ? "affine inverse" : "projective inverse", round);
    }
  }
}

TEST(Math3D, ProjectionsMatchGlm) {
  Random rnd;
  for (int round = 0; round < kRounds; ++round) {
    const float fov = rnd(20, 120), aspect = rnd(0.5f, 2.5f), n = rnd(0.5f, 50), f = n + rnd(10, 5000);
    float p[16];
    PerspectiveMatrix(p, fov, aspect, n, f);
    // Half the height of the near plane: the field of view is vertical and in degrees. With 90
    // degrees and a near distance of 10, e is 10, and an aspect of 2 makes the frustum 20 wide to
    // each side.
    const float e = std::tan(glm::radians(fov) / 2) * n;
    expect_near_matrix(p, glm::frustum(-aspect * e, aspect * e, -e, e, n, f), 1e-4f, "perspective", round);

    const glm::vec3 eye(rnd(), rnd(), rnd()), centre(rnd(), rnd(), rnd()), up(rnd(), rnd(), rnd());
    // Without a view direction, or with up almost parallel to it, the camera's axes are undefined
    // or mostly rounding error.
    if (glm::length(eye - centre) < 0.5f || glm::length(glm::cross(up, eye - centre)) < 0.5f) continue;
    float v[16];
    LookAtMatrix(v, Point3{eye.x, eye.y, eye.z}, Point3{centre.x, centre.y, centre.z}, Point3{up.x, up.y, up.z});
    expect_near_matrix(v, glm::lookAt(eye, centre, up), 1e-4f, "look-at", round);

    const Viewport vp{int(rnd(0, 100)), int(rnd(0, 100)), 640, 480};
    const glm::vec4 gvp(float(vp.x), float(vp.y), 640.0f, 480.0f);
    // A point inside the view volume.
    const glm::vec3 dir = glm::normalize(centre - eye);
    // Just beyond the near plane on the view axis: with n 10 and f 1010 the distance is (10 + 1) *
    // 1.01 = 11.11. It stays short of the far plane for the ranges drawn above.
    const glm::vec3 q = eye + dir * (n + (f - n) * 0.001f) * 1.01f;
    float wx, wy, wz;
    ASSERT_EQ(Project(q.x, q.y, q.z, v, p, vp, &wx, &wy, &wz), 1);
    const glm::vec3 want = glm::project(q, glm::make_mat4(v), glm::make_mat4(p), gvp);
    EXPECT_NEAR(wx, want.x, 0.05f) << round;
    EXPECT_NEAR(wy, want.y, 0.05f) << round;
    EXPECT_NEAR(wz, want.z, 1e-3f) << round;
    float ux, uy, uz;
    // Window depth keeps away from 0 and 1. Near 1 a tiny change in depth moves the point a long
    // way.
    const glm::vec3 win(rnd(0, 640), rnd(0, 480), rnd(0.1f, 0.9f));
    ASSERT_EQ(Unproject(win.x, win.y, win.z, v, p, vp, &ux, &uy, &uz), 1) << round;
    const glm::vec3 back = glm::unProject(win, glm::make_mat4(v), glm::make_mat4(p), gvp);
    // Unprojected points can lie thousands of units away, so the tolerance grows with their
    // distance from the origin.
    const float tol = 2e-3f * std::max(1.0f, glm::length(back));
    EXPECT_NEAR(ux, back.x, tol) << round;
    EXPECT_NEAR(uy, back.y, tol) << round;
    EXPECT_NEAR(uz, back.z, tol) << round;
  }
}

TEST(Math3D, VectorsMatchGlm) {
  Random rnd;
  for (int round = 0; round < kRounds; ++round) {
    const Point3 a{rnd(), rnd(), rnd()}, b{rnd(), rnd(), rnd()};
    const glm::vec3 ga(a.x, a.y, a.z), gb(b.x, b.y, b.z);
    Point3 r;
    Point3Cross(&r, a, b);
    const glm::vec3 c = glm::cross(ga, gb);
    EXPECT_NEAR(r.x, c.x, 1e-3f);
    EXPECT_NEAR(r.y, c.y, 1e-3f);
    EXPECT_NEAR(r.z, c.z, 1e-3f);
    EXPECT_NEAR(Point3Dot(a, b), glm::dot(ga, gb), 1e-3f);
    Point3Normalize(&r, a);
    const glm::vec3 nrm = glm::normalize(ga);
    EXPECT_NEAR(r.x, nrm.x, 1e-5f);
    EXPECT_NEAR(r.y, nrm.y, 1e-5f);
  }
}

// GLM's mix() is the slerp without the sign flip, as the engine's is.
TEST(Math3D, QuaternionSlerpMatchesGlm) {
  Random rnd;
  for (int round = 0; round < kRounds; ++round) {
    // Slerp takes its angle from the dot product, which is the cosine only for unit quaternions.
    glm::quat g0 = glm::normalize(glm::quat(rnd(), rnd(), rnd(), rnd()));
    glm::quat g1 = glm::normalize(glm::quat(rnd(), rnd(), rnd(), rnd()));
    const float t = rnd(0, 1);
    // Copied by member name because the orders differ: Quat lists w last, while the GLM
    // constructor above takes it first.
    const Quat q0{g0.x, g0.y, g0.z, g0.w}, q1{g1.x, g1.y, g1.z, g1.w};
    const Quat r = QuatSlerp(q0, q1, t);
    const glm::quat want = glm::mix(g0, g1, t);
    EXPECT_NEAR(r.x, want.x, 1e-4f) << round;
    EXPECT_NEAR(r.y, want.y, 1e-4f) << round;
    EXPECT_NEAR(r.z, want.z, 1e-4f) << round;
    EXPECT_NEAR(r.w, want.w, 1e-4f) << round;
  }
}

TEST(Math3D, EdgeCases) {
  Point3 tiny{0, 0, 0.00001f}, r;
  Point3Normalize(&r, tiny);
  // Compared exactly: normalising would have made z 1.
  EXPECT_EQ(r.z, 0.00001f) << "a vector shorter than 0.0001 stays as it is";

  float zero_column[16];
  Mat4SetIdentity(zero_column);
  // Elements 4 to 7 are the second column. Element 7 is already 0 in the identity, so the whole
  // column vanishes.
  zero_column[4] = zero_column[5] = zero_column[6] = 0;
  float inv[16];
  EXPECT_EQ(Mat4Invert(inv, zero_column), 0) << "a zero column is singular";

  float mv[16], pr[16], wx, wy, wz;
  LookAtMatrix(mv, Point3{0, 0, 5}, Point3{0, 0, 0}, Point3{0, 1, 0});
  PerspectiveMatrix(pr, 45, 4.0f / 3, 40, 1000);
  // The point is the camera's own position, so its view depth, and with it clip w, is 0 and there
  // is nothing to divide by.
  EXPECT_EQ(Project(0, 0, 5, mv, pr, Viewport{0, 0, 640, 480}, &wx, &wy, &wz), 0) << "the eye has clip w 0";
  // The half height is 40 * tan(22.5 degrees) = 16.57, and 4/3 of that is 22.09. Element 0 is then
  // 40 / 22.09, about 1.81, and element 5 is 40 / 16.57, about 2.41.
  EXPECT_NEAR(pr[0], 2 * 40 / (2 * 22.0910f), 1e-3f) << "SetPerspective(45, 4/3, 40, 1000): frustum x +-22.09";
  EXPECT_NEAR(pr[5], 2 * 40 / (2 * 16.5685f), 1e-3f) << "frustum y +-16.57";

  const Ray ray{{0, 0, 0}, {1, 0, 0}};
  EXPECT_TRUE(RaySphereTest(ray, Point3{0.5f, 0, 0}, 4)) << "origin inside: a hit whatever the direction";
  // The same sphere with the ray pointing away from its centre.
  EXPECT_TRUE(RaySphereTest(Ray{{0, 0, 0}, {-1, 0, 0}}, Point3{0.5f, 0, 0}, 4));
  EXPECT_FALSE(RaySphereTest(ray, Point3{-5, 0, 0}, 1)) << "sphere behind an outside origin";
  EXPECT_FALSE(RaySphereTest(ray, Point3{5, 0, 0}, 0)) << "no radius";
  float t0, t1;
  // The direction has length 2, yet the roots are 4 and 6, the distances to the sphere's two
  // sides. Multiples of the direction as given would be 2 and 3.
  ASSERT_TRUE(RaySphereRoots(Ray{{0, 0, 0}, {2, 0, 0}}, Point3{5, 0, 0}, 1, &t0, &t1));
  EXPECT_FLOAT_EQ(t0, 4);
  EXPECT_FLOAT_EQ(t1, 6);

  const Quat id{0, 0, 0, 1}, opposite{0, 0, 0, -1};
  // The angle between equal quaternions is 0, and the plain slerp formula divides by its sine.
  const Quat same = QuatSlerp(id, id, 0.3f);
  EXPECT_FLOAT_EQ(same.w, 1);
  // The dot product is -1, so the sine is 0 again, and no single shortest arc joins the two.
  // Halfway along any of them w is 0.
  const Quat flip = QuatSlerp(id, opposite, 0.5f);
  EXPECT_FLOAT_EQ(flip.w, 0) << "the opposite branch takes w from the perpendicular quaternion";

  float rz[16];
  Mat4SetIdentity(rz);
  Mat4RotateZ(rz, 3.14159265f / 2);
  // Fixes the unit and the sense of rotation: a quarter turn in radians takes +x to +y, where the
  // opposite sense would give y = -1.
  const Point3 turned = TransformPoint(rz, Point3{1, 0, 0});
  EXPECT_NEAR(turned.y, 1, 1e-6f);
}

}  // namespace
