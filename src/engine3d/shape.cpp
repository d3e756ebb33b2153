/*
 * Answers class-name queries, Node's names included, and resets a shape's vertex and kind arrays
 * to equal length.
 */
#include "engine3d/shape.h"

#include <cstring>

namespace e3d {

bool Shape::IsA(const char* name) const { return (name && std::strcmp(name, "Shape") == 0) || Node::IsA(name); }

void Shape::SetVertexCount(i32 n) {
  const size_t count = n > 0 ? size_t(n) : 0;
  vertices.assign(count, Point3{});
  kinds.assign(count, kInterpolated);
}

}  // namespace e3d
