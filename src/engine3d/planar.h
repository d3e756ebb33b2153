// Flat meshes that mirror the scene or receive flattened shadows, both through the stencil buffer.
// The world makes them from nodes named "Reflection..." and "Shadow..." when a scene loads, keeps
// them in its reflection and shadow lists and calls the steps below from its render passes.
#pragma once

#include "engine3d/node.h"

namespace e3d {

class Light;

class PlanarReflection : public Node {
 public:
  PlanarReflection();
  const char* GetClassName() const override { return "PlanarReflection"; }
  bool IsA(const char* name) const override;
  // While hidden the mirror (and what hangs under it) shows only through the mirror steps.
  void Render() override;
  void RenderReflected() override;

  // Marks the mirror's pixels in the stencil and turns the projection over about the mirror's
  // plane, which holds the world origin and is normal to the mirror's z axis.
  void BeginReflection();
  void EndReflection();
  // The mirror surface over what it reflects.
  void DrawMirror();

  float saved_transparency = 0.5f;
  bool hidden = true;

 protected:
  ~PlanarReflection() override;
};

class PlanarShadow : public Node {
 public:
  PlanarShadow();
  const char* GetClassName() const override { return "PlanarShadow"; }
  bool IsA(const char* name) const override;

  // Marks the surface's pixels in the stencil and flattens what is drawn next onto the surface's
  // plane as seen from `light`, in half-transparent black.
  void BeginShadow(const Light& light);
  void EndShadow();

 protected:
  ~PlanarShadow() override;
};

// The reflection matrix I - 2 n n^T about the plane through the origin normal to n (unit length).
void ReflectionMatrix(float* m, const Point3& n);
// The matrix that projects points from the light l (w 0: a direction, w 1: a position) onto the
// plane p (a x + b y + c z + d = 0).
void PlanarProjectionMatrix(float* m, const float* plane, const float* light);

}  // namespace e3d
