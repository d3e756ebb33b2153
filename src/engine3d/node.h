// The scene-graph node: a transform with a name, flags, colour, alpha, time, per-update,
// visibility and state callbacks into game code and user properties, in a tree of reference-counted
// nodes (a parent holds one reference to each child). Cameras, lights and every later node class
// derive from it. Nodes are used only under the engine's 3D lock.
#pragma once

#include "base/types.h"
#include "engine3d/containers.h"
#include "engine3d/math3d.h"

namespace e3d {

class Mesh;
class Node;

// A node's key-track animation (visibility track and transform controller); the controllers fill
// it in. Applied at every update with a non-zero step while the node runs.
struct NodeAnim {
  virtual ~NodeAnim() = default;
  virtual void Apply(Node& node) = 0;
};

namespace node_flag {
constexpr u32 kVisibilityMask = 0x3;
constexpr u32 kPaused = 0x100;
constexpr u32 kNoRender = 0x200;
constexpr u32 kNoRayCast = 0x400;
constexpr u32 kCastsShadows = 0x800;
constexpr u32 kReceivesShadows = 0x1000;
constexpr u32 kGlow = 0x10000;
constexpr u32 kCartoon = 0x20000;
constexpr u32 kCullBoxValid = 0x10000000;
}  // namespace node_flag

// Visibility values of Update.
constexpr i32 kHidden = 0;    // own geometry not drawn
constexpr i32 kVisible = 1;
constexpr i32 kCulled = 2;    // the whole subtree lies outside the view

// A callback the game registered: a function word (game code or a native entry) and a user word.
struct GuestCallback {
  u32 function;
  u32 user;
};

// A host callback drawn after the node's own mesh; owns `user` when `free_user` is set.
struct RenderCallback {
  void (*function)(class Node* node, void* user);
  void* user;
  void (*free_user)(void* user);
};

class Node {
 public:
  Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual const char* GetClassName() const { return "Node"; }
  // Compares with the most-derived class name; classes with named bases answer for them too.
  virtual bool IsA(const char* name) const;

  void AddRef() { ++ref_count_; }
  // Drops one reference; destroys the node at 0. (Kept out of line: inlined into callers that
  // hold a reference of their own, GCC takes the delete for a use after free.)
  [[gnu::noinline]] void Release();
  i32 RefCount() const { return ref_count_; }
  // Ends the node whatever else holds it: it leaves its parent and its handle names nothing from
  // now on. A node whose update or callbacks are running (the game may destroy it from its own
  // callback) is deleted when they have returned; until then nothing more of the game is called for it.
  void Destroy();

  virtual void CopyTo(Node* target) const;
  // Updates the subtree (children first) and returns the visibility value.
  virtual i32 Update(float dt);
  // The passes over the tree (the world sets each pass's OpenGL state): the main colour pass,
  // shadow-caster geometry for planar shadows, geometry under projector lights, the pass inside a
  // planar mirror, and the highlight of the faces toward `light` seen from `camera` (its world
  // matrix).
  virtual void Render();
  virtual void RenderShadowCaster();
  virtual void RenderProjected();
  virtual void RenderReflected();
  virtual void RenderHighlight(const Node& light, const float* camera);

  // ---- Tree (0 for success) ----
  i32 AddChild(Node* child);
  i32 InsertChildAfter(Node* child, Node* sibling);
  i32 RemoveChild(Node* child);
  void Detach();
  float* GetWorldMatrix(float* out) const;
  Node* FindByName(const char* name, int n = 0);
  Node* FindByNameNoCase(const char* name, int n = 0);
  // Pre-order; a result of 0 ends the walk.
  i32 Walk(i32 (*fn)(Node* node, void* user), void* user);
  void SetFlagsRecursive(u32 bits, bool on);

  // ---- Time ----
  i32 GetSceneTime() const;
  i32 NodeTime() const;
  void Pause(bool recursive);
  void Resume(bool recursive);
  void Rewind(bool recursive);

  // ---- Opacity, state, callbacks, properties ----
  float GetAlpha() const;
  void SetAlpha(float a);
  void SetState(i32 s);
  void AddUpdateCallback(u32 fn, u32 user) { AddCallback(update_callbacks_, fn, user); }
  i32 RemoveUpdateCallback(u32 fn, u32 user) { return RemoveCallback(update_callbacks_, fn, user); }
  void AddVisibilityCallback(u32 fn, u32 user) { AddCallback(visibility_callbacks_, fn, user); }
  i32 RemoveVisibilityCallback(u32 fn, u32 user) { return RemoveCallback(visibility_callbacks_, fn, user); }
  void AddStateCallback(u32 fn, u32 user) { AddCallback(state_callbacks_, fn, user); }
  i32 RemoveStateCallback(u32 fn, u32 user) { return RemoveCallback(state_callbacks_, fn, user); }
  void AddRenderCallback(const RenderCallback& cb);
  i32 RemoveRenderCallback(void (*fn)(Node*, void*), void* user);
  void AddUserProperty(const char* text);
  i32 UserPropertyCount() const { return properties_.Count(); }
  // What the properties' texts take in the game's heap (a copy of the node takes as much again).
  size_t UserPropertyBytes() const;
  // The property's text as a guest address (the game reads it), 0 outside 0..count-1.
  u32 UserProperty(i32 index) const;
  void SetName(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* Name() const { return name_.Data() ? name_.Data() : ""; }

  u32 Handle() const { return handle_; }
  Node* Parent() const { return parent_; }
  Node* FirstChild() const { return first_child_; }
  Node* NextSibling() const { return next_sibling_; }

  // ---- Record fields (the render, picking and later node classes read and write them) ----
  float time_offset = 0;
  i32 paused_time = 0;
  u32 flags = 0;
  float colour[4] = {1, 1, 1, 1};
  Mesh* mesh = nullptr;  // not owned: the world's mesh list owns meshes
  float running_time = 0;
  NodeAnim* anim = nullptr;  // owned
  float alpha = 1;
  bool billboard = false;
  i32 state = 0;
  bool state_changed = false;
  float cull_box[6] = {};
  float own_box[6] = {};
  Point3 sphere_centre;
  float sphere_radius = 0;
  float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  i32 scene_id = 0;

 protected:
  virtual ~Node();
  // The visibility test at the end of Update.
  i32 TestVisibility();

 private:
  static void AddCallback(PtrList& list, u32 fn, u32 user);
  static i32 RemoveCallback(PtrList& list, u32 fn, u32 user);
  void PauseOne();
  void ResumeOne();
  void RewindOne();
  friend class NodeInUse;
  void BeginUse() { AddRef(), ++in_use_; }
  void EndUse() { --in_use_, Release(); }

  i32 ref_count_ = 1;
  i32 in_use_ = 0;  // references held by updates and callbacks running on the node
  bool destroyed_ = false;
  u32 handle_ = 0;
  DynArray<char> name_;
  Node* parent_ = nullptr;
  Node* first_child_ = nullptr;
  Node* last_child_ = nullptr;  // appends are constant time: a scene file adds its objects one by one
  Node* next_sibling_ = nullptr;
  Node* prev_sibling_ = nullptr;
  PtrList state_callbacks_;
  PtrList update_callbacks_;
  PtrList render_callbacks_;
  PtrList visibility_callbacks_;
  PtrList properties_;  // guest-heap strings
};

// The node the current pass is drawing (effects read it).
Node* current_render_node();

// A node handed to the game, or null for a handle that names no live node.
Node* node_from_handle(u32 handle);

// Box test of the world-space frustum against a box under `matrix`: true when the box lies outside.
bool BoxOutsideFrustum(const float* box, const float* matrix, const float (*planes)[4]);

}  // namespace e3d
