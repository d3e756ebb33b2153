// The electric effects the world makes from nodes by their names: an electric arc from the node
// along its z axis to whatever it points at, lightning (arcs that strike at random with a flash
// over the view), a tornado (a spinning funnel of smoke puffs) and a plasma ball (arcs wandering
// between an inner and an outer sphere). Each is set up by Init(n) for n arcs, points or puffs.
#pragma once

#include <vector>

#include "engine3d/fx_base.h"

namespace e3d {

class fxElectric : public Node {
 public:
  fxElectric();
  const char* GetClassName() const override { return "fxElectric"; }
  // n | 1 points (always odd), a random colour near grey-white.
  virtual void Init(i32 n);
  // The length (by a ray along the node's z axis while it is 0, or while the node is animated),
  // then a fresh jagged line by midpoint displacement.
  i32 Update(float dt) override;
  void Render() override;
  void RenderReflected() override { Render(); }
  bool HasTexture() const { return texture_.Loaded(); }

  i32 point_count = 0;
  float jitter = 0.035f;
  float length = 0;
  float width_factor = 0.35f;
  float half_width = 0;
  std::vector<Point3> points;  // node space, from the origin along +z
  float arc_colour[4] = {1, 1, 1, 1};

 private:
  void FindLength();
  void BuildPoints();
  EffectTexture texture_;
};

class fxLightning : public Node {
 public:
  fxLightning();
  const char* GetClassName() const override { return "fxLightning"; }
  // n arcs of 17 points; the first reaches a fifth of the scene's diagonal, the others find what
  // they strike.
  void Init(i32 n);
  i32 Update(float dt) override;
  void Render() override;
  void RenderReflected() override { Render(); }

  float wait = 0, max_wait = 10.0f;
  float flash = 0, max_flash = 0.5f;
  std::vector<fxElectric*> arcs;  // owned, not in the scene graph

 protected:
  ~fxLightning() override;
};

class fxTornado : public Node {
 public:
  using Cell = SmokeCell;

  fxTornado();
  const char* GetClassName() const override { return "fxTornado"; }
  // n puffs up a funnel half the scene's diagonal high.
  void Init(i32 n);
  i32 Update(float dt) override;
  void Render() override;
  // The picture cell puff i shows at node time `seconds`.
  static int CellAt(float seconds, int i);
  bool HasTexture() const { return texture_.Loaded(); }

  i32 count = 0;
  i32 turns = 10;
  float height = 0;
  float tornado_colour[4] = {1, 1, 1, 1};
  std::vector<Point3> points;
  Cell cells[16];

 private:
  EffectTexture texture_;
};

class fxPlasma : public Node {
 public:
  fxPlasma();
  const char* GetClassName() const override { return "fxPlasma"; }
  // n arcs of 9 points from the inner sphere (the node's mesh) out to the outer one (the first
  // child's mesh, or 8 times the inner one), each a child of the plasma.
  void Init(i32 n);
  i32 Update(float dt) override;
  void Render() override;
  void RenderReflected() override { Render(); }

  i32 count = 0;
  std::vector<fxElectric*> arcs;  // children, with a reference of the plasma's own
  float inner_radius = 0, outer_radius = 0, length = 0;

 protected:
  ~fxPlasma() override;

 private:
  void ReleaseArcs();
};

}  // namespace e3d
