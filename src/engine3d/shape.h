// A spline shape of a scene file (class "Shape"): its vertices, each a knot or an interpolation
// point, the line count and whether it is closed. It draws nothing, nor do its children in the
// main pass: effects follow it as a path.
#pragma once

#include <vector>

#include "engine3d/node.h"

namespace e3d {

class Shape : public Node {
 public:
  const char* GetClassName() const override { return "Shape"; }
  bool IsA(const char* name) const override;
  void Render() override {}

  // n vertices (all at the origin, interpolation points) in place of the earlier ones.
  void SetVertexCount(i32 n);
  i32 VertexCount() const { return i32(vertices.size()); }

  i32 line_count = 0;
  std::vector<Point3> vertices;
  std::vector<u8> kinds;  // per vertex: kKnot or kInterpolated
  bool closed = false;

  static constexpr u8 kInterpolated = 0;
  static constexpr u8 kKnot = 1;

 protected:
  ~Shape() override = default;
};

}  // namespace e3d
