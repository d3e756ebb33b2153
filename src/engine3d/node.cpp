#include "engine3d/node.h"

#include <GL/gl.h>
#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/guest_memory.h"
#include "base/saturate.h"
#include "engine3d/game_call.h"
#include "engine3d/handles.h"
#include "engine3d/mesh.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

Node* g_render_node = nullptr;

struct CallbackEntry {
  u32 function;
  u32 user;
};

u32 guest_copy(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(guest::heap_alloc(n));
  if (!copy) return 0;
  std::memcpy(copy, text, n);
  return guest::to_guest(copy);
}

void guest_release(u32 address) {
  if (address) guest::heap_free(guest::host_ptr(address));
}

bool name_matches(const char* name, const char* wanted, int n, bool no_case) {
  if (n > 0) return (no_case ? strncasecmp(name, wanted, size_t(n)) : std::strncmp(name, wanted, size_t(n))) == 0;
  return (no_case ? strcasecmp(name, wanted) : std::strcmp(name, wanted)) == 0;
}

Node* find_by_name(Node* node, const char* name, int n, bool no_case) {
  if (name_matches(node->Name(), name, n, no_case)) return node;
  for (Node* c = node->FirstChild(); c; c = c->NextSibling()) {
    if (Node* hit = find_by_name(c, name, n, no_case)) return hit;
  }
  return nullptr;
}

// Moves on with every change that can change what a name finds: a name set, a node linked into or
// out of a tree. A node is destroyed only once out of its parent, and one made at its address sets
// its name.
std::atomic<u64> g_tree_version{0};
void tree_changed() { g_tree_version.fetch_add(1, std::memory_order_relaxed); }

// A scene's thousands of comets each look for their path in the same tree: searched node by node,
// that is the square of the tree's size. So the second lookup of a name under one root, with the tree
// as it was at the first, indexes the names (the first node of each in the walk's order) and later
// ones are answered from the index; a tree that changes between lookups is walked as before. One per
// thread, so that it needs no lock of its own.
struct NameIndex {
  const Node* root = nullptr;
  u64 version = 0;
  bool built = false;
  std::unordered_map<std::string_view, Node*> first;

  void index(Node* node) {
    first.emplace(node->Name(), node);
    for (Node* c = node->FirstChild(); c; c = c->NextSibling()) index(c);
  }
};
thread_local NameIndex t_names;

Node* find_exact(Node* root, const char* name) {
  NameIndex& x = t_names;
  const u64 version = g_tree_version.load(std::memory_order_relaxed);
  if (x.root != root || x.version != version) {
    std::unordered_map<std::string_view, Node*>().swap(x.first);  // the old tree's names may be gone
    x.root = root, x.version = version, x.built = false;
    return find_by_name(root, name, 0, false);
  }
  if (!x.built) {
    try {
      x.index(root);
    } catch (const std::bad_alloc&) {
      // Failed as any allocation of the caller's, with no half index left for the next lookup.
      std::unordered_map<std::string_view, Node*>().swap(x.first);
      x.root = nullptr;
      throw;
    }
    x.built = true;
  }
  const auto hit = x.first.find(name);
  return hit == x.first.end() ? nullptr : hit->second;
}

}  // namespace

Node* current_render_node() { return g_render_node; }

Node* node_from_handle(u32 handle) { return static_cast<Node*>(handle_get(handle, HandleKind::Node)); }

Node::Node() {
  SetName("Unnamed %s", "Node");
  scene_id = world().current_scene_id;
  handle_ = handle_new(HandleKind::Node, this);
}

Node::~Node() {
  handle_free(handle_);
  delete anim;
  anim = nullptr;
  World3D& w = world();
  w.effectors.Remove(this);
  if (w.ray_cast_root == this) w.ray_cast_root = nullptr;
  while (update_callbacks_.Count()) RemoveUpdateCallback(update_callbacks_.Get<CallbackEntry>(0)->function, 0);
  while (render_callbacks_.Count()) {
    RenderCallback* cb = render_callbacks_.Get<RenderCallback>(0);
    RemoveRenderCallback(cb->function, cb->user);
  }
  for (i32 i = properties_.Count() - 1; i >= 0; --i) guest_release(u32(uintptr_t(properties_.At(i))));
  if (parent_) parent_->RemoveChild(this);
  while (first_child_) RemoveChild(first_child_);
  if (g_render_node == this) g_render_node = nullptr;
  for (PtrList* list : {&state_callbacks_, &visibility_callbacks_}) {
    for (i32 i = 0; i < list->Count(); ++i) delete list->Get<CallbackEntry>(i);
    list->Clear();
  }
}

bool Node::IsA(const char* name) const { return name && std::strcmp(name, GetClassName()) == 0; }

void Node::Release() {
  if (--ref_count_ == 0) delete this;
}

// Holds a node while its update or a callback into the game runs on it: a Destroy from the game
// leaves these references, so the node is deleted when the last of them is let go.
// Let go also when the work unwinds (a stop ends a long update by unwinding through it).
class NodeInUse {
 public:
  explicit NodeInUse(Node* n) : n_(n) {
    if (n_) n_->BeginUse();
  }
  ~NodeInUse() {
    if (n_) n_->EndUse();
  }
  NodeInUse(const NodeInUse&) = delete;
  NodeInUse& operator=(const NodeInUse&) = delete;
  Node* get() const { return n_; }
  // Holds what `next` held instead, letting go of its own node after `next`'s is held.
  void TakeOver(NodeInUse& next) {
    if (Node* old = std::exchange(n_, std::exchange(next.n_, nullptr))) old->EndUse();
  }

 private:
  Node* n_;
};

void Node::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  AddRef();
  if (parent_) parent_->RemoveChild(this);
  handle_free(handle_);
  handle_ = 0;
  while (ref_count_ > 1 + in_use_) --ref_count_;
  Release();
}

void Node::CopyTo(Node* target) const {
  std::memcpy(target->local, local, sizeof local);
  target->flags = flags;
  target->running_time = running_time;
  std::memcpy(target->colour, colour, sizeof colour);
  target->mesh = mesh;
  target->anim = anim;  // shared: whoever copies clears one side (the effect walk does)
  std::memcpy(target->cull_box, cull_box, sizeof cull_box);
  // Room for what is copied, not the 256 entries a list grows by: a scene can copy a node
  // thousands of times.
  if (properties_.Count() > 0 && target->properties_.Capacity() == 0) target->properties_.Grow(properties_.Count() + 1);
  for (i32 i = 0; i < properties_.Count(); ++i) {
    const u32 text = u32(uintptr_t(properties_.At(i)));
    const u32 copy = guest_copy(static_cast<const char*>(guest::host_ptr(text)));
    if (copy) target->properties_.Push(reinterpret_cast<void*>(uintptr_t(copy)));
  }
  target->name_.Reserve(std::max<i32>(16, i32(std::strlen(Name())) + 1));
  tree_changed();  // a name set, as SetName sets one
  target->name_.Assign(Name());
  target->scene_id = scene_id;
}

// ---- Tree -------------------------------------------------------------------------------------------

i32 Node::AddChild(Node* child) {
  if (child == this || !child) return 1;
  tree_changed();
  child->AddRef();
  child->scene_id = scene_id;
  float world_matrix[16];
  child->GetWorldMatrix(world_matrix);
  if (child->parent_) child->parent_->RemoveChild(child);
  child->parent_ = this;
  if (!first_child_) {
    first_child_ = child;
  } else {
    last_child_->next_sibling_ = child;
    child->prev_sibling_ = last_child_;
  }
  last_child_ = child;
  float mine[16], inverse[16];
  GetWorldMatrix(mine);
  if (Mat4Invert(inverse, mine)) Mat4Mul(child->local, inverse, world_matrix);
  return 0;
}

i32 Node::InsertChildAfter(Node* child, Node* sibling) {
  if (!child || child == this || !sibling || sibling->parent_ != this || child == sibling) return 1;
  tree_changed();
  child->AddRef();
  if (child->parent_) child->parent_->RemoveChild(child);
  child->parent_ = this;
  child->prev_sibling_ = sibling;
  child->next_sibling_ = sibling->next_sibling_;
  if (sibling->next_sibling_) sibling->next_sibling_->prev_sibling_ = child;
  else last_child_ = child;
  sibling->next_sibling_ = child;
  return 0;
}

i32 Node::RemoveChild(Node* child) {
  if (!child || child->parent_ != this) return 1;
  tree_changed();
  if (child->prev_sibling_) child->prev_sibling_->next_sibling_ = child->next_sibling_;
  else first_child_ = child->next_sibling_;
  if (child->next_sibling_) child->next_sibling_->prev_sibling_ = child->prev_sibling_;
  else last_child_ = child->prev_sibling_;
  child->parent_ = child->next_sibling_ = child->prev_sibling_ = nullptr;
  child->Release();
  return 0;
}

void Node::Detach() {
  AddRef();  // the parent's reference may be the last one
  if (Node* p = parent_) {
    while (first_child_) p->AddChild(first_child_);
    p->RemoveChild(this);
  } else {
    while (first_child_) RemoveChild(first_child_);
  }
  Release();
}

float* Node::GetWorldMatrix(float* out) const {
  std::memcpy(out, local, sizeof local);
  for (const Node* p = parent_; p; p = p->parent_) Mat4Mul(out, p->local, out);
  return out;
}

Node* Node::FindByName(const char* name, int n) {
  if (!name) return nullptr;
  return n > 0 ? find_by_name(this, name, n, false) : find_exact(this, name);
}
Node* Node::FindByNameNoCase(const char* name, int n) { return name ? find_by_name(this, name, n, true) : nullptr; }

i32 Node::Walk(i32 (*fn)(Node*, void*), void* user) {
  i32 result = fn(this, user);
  if (result == 0) return 0;
  for (Node* c = first_child_; c;) {
    Node* next = c->next_sibling_;
    result = c->Walk(fn, user);
    if (result == 0) return 0;
    c = next;
  }
  return result;
}

void Node::SetFlagsRecursive(u32 bits, bool on) {
  for (Node* c = first_child_; c; c = c->next_sibling_) c->SetFlagsRecursive(bits, on);
  flags = on ? flags | bits : flags & ~bits;
}

// ---- Time ---------------------------------------------------------------------------------------------

i32 Node::GetSceneTime() const {
  // A node whose scene is not (or no longer) in the world, such as a free object read before any
  // scene exists, stands at time 0.
  const Scene3D* s = world().FindScene(scene_id);
  return s ? s->current_time : 0;
}

// A game's time offset may put a node's time outside the tick range: it saturates at the ends.
i32 Node::NodeTime() const { return saturate_i32(float(GetSceneTime()) + time_offset); }

void Node::PauseOne() {
  paused_time = NodeTime();
  flags |= node_flag::kPaused;
}
void Node::ResumeOne() {
  flags &= ~node_flag::kPaused;
  time_offset = float(i64(paused_time) - GetSceneTime());
}
void Node::RewindOne() {
  paused_time = 0;
  time_offset = -float(GetSceneTime());
  Update(0.0f);
  flags |= node_flag::kPaused;
}

void Node::Pause(bool recursive) {
  PauseOne();
  if (recursive)
    for (Node* c = first_child_; c; c = c->next_sibling_) c->Pause(true);
}
void Node::Resume(bool recursive) {
  ResumeOne();
  if (recursive)
    for (Node* c = first_child_; c; c = c->next_sibling_) c->Resume(true);
}
void Node::Rewind(bool recursive) {
  RewindOne();
  if (recursive)
    for (Node* c = first_child_; c; c = c->next_sibling_) c->Rewind(true);
}

// ---- Opacity, state, callbacks, properties -----------------------------------------------------------------

float Node::GetAlpha() const { return parent_ ? alpha * parent_->GetAlpha() : alpha; }

void Node::SetAlpha(float a) {
  const bool appears = a != 0.0f && alpha == 0.0f;
  const bool vanishes = a == 0.0f && alpha != 0.0f;
  if (appears || vanishes) {
    NodeInUse held(this);  // a callback may release or destroy the node
    for (i32 i = 0; i < visibility_callbacks_.Count() && !destroyed_; ++i) {
      const CallbackEntry e = *visibility_callbacks_.Get<CallbackEntry>(i);
      call_guest_function("visibility callback", e.function, {{handle_}, {e.user}, {appears ? 1u : 0u}});
    }
    alpha = a;
    return;
  }
  alpha = a;
}

void Node::SetState(i32 s) {
  if (s == state) return;
  state = s;
  state_changed = true;
}

void Node::AddCallback(PtrList& list, u32 fn, u32 user) { list.Push(new CallbackEntry{fn, user}); }

i32 Node::RemoveCallback(PtrList& list, u32 fn, u32 user) {
  for (i32 i = 0; i < list.Count(); ++i) {
    CallbackEntry* e = list.Get<CallbackEntry>(i);
    if (e->function == fn && (user == 0 || e->user == user)) {
      list.RemoveAt(i);
      delete e;
      return 0;
    }
  }
  return 1;
}

void Node::AddRenderCallback(const RenderCallback& cb) { render_callbacks_.Push(new RenderCallback(cb)); }

i32 Node::RemoveRenderCallback(void (*fn)(Node*, void*), void* user) {
  for (i32 i = 0; i < render_callbacks_.Count(); ++i) {
    RenderCallback* e = render_callbacks_.Get<RenderCallback>(i);
    if (e->function == fn && (!user || e->user == user)) {
      render_callbacks_.RemoveAt(i);
      if (e->free_user) e->free_user(e->user);
      delete e;
      return 0;
    }
  }
  return 1;
}

size_t Node::UserPropertyBytes() const {
  // A heap block's header, besides the text's usable size.
  constexpr size_t kBlockHeader = 16;
  size_t bytes = 0;
  for (i32 i = 0; i < properties_.Count(); ++i)
    bytes += guest::heap_block_size(guest::host_ptr(u32(uintptr_t(properties_.At(i))))) + kBlockHeader;
  return bytes;
}

void Node::AddUserProperty(const char* text) {
  if (!text) return;
  if (strcasecmp(text, "noraycast") == 0) {
    flags |= node_flag::kNoRayCast;
  } else if (strcasecmp(text, "norender") == 0) {
    flags |= node_flag::kNoRender;
  } else if (strcasecmp(text, "billboard") == 0) {
    billboard = true;
  } else if (const u32 copy = guest_copy(text)) {
    properties_.Push(reinterpret_cast<void*>(uintptr_t(copy)));
  }
}

u32 Node::UserProperty(i32 index) const { return u32(uintptr_t(properties_.At(index))); }

void Node::SetName(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  tree_changed();
  name_.Assign(buffer);
}

// ---- Update and visibility ------------------------------------------------------------------------------------

i32 Node::Update(float dt) {
  // The game's callbacks run in here and may destroy any node: this one, the child being updated or
  // the next. Each is held while it is in use; a child that has left this node ends the round.
  NodeInUse held(this);
  NodeInUse child(first_child_);
  while (Node* c = child.get()) {
    const bool still_mine = c->parent_ == this;
    NodeInUse next(still_mine ? c->next_sibling_ : nullptr);
    if (still_mine) c->Update(dt);
    child.TakeOver(next);
  }
  if (!(flags & node_flag::kPaused)) {
    if (dt != 0.0f) {
      running_time += dt;
      const i32 t = NodeTime();
      if (mesh && mesh->deformer) mesh->deformer->Apply(*mesh, t);
      if (anim) anim->Apply(*this);
      if (mesh) mesh->ApplyTime(t);
      if (mesh && (mesh->flags & mesh_flag::kChangedMask) && !(mesh->flags & mesh_flag::kNoArrays)) mesh->RefreshArrays();
    }
    for (i32 i = 0; i < update_callbacks_.Count() && !destroyed_; ++i) {
      const CallbackEntry e = *update_callbacks_.Get<CallbackEntry>(i);
      call_guest_function("object callback", e.function, {{handle_}, {e.user}, GuestArg::F(dt)});
    }
    if (state_changed && !destroyed_) {
      state_changed = false;
      for (i32 i = 0; i < state_callbacks_.Count() && !destroyed_; ++i) {
        const CallbackEntry e = *state_callbacks_.Get<CallbackEntry>(i);
        call_guest_function("state callback", e.function, {{handle_}, {e.user}, {u32(state)}});
      }
    }
  }
  return TestVisibility();
}

bool BoxOutsideFrustum(const float* box, const float* m, const float (*planes)[4]) {
  Point3 corners[8];
  for (int i = 0; i < 8; ++i) {
    const Point3 p{(i & 1) ? box[0] : box[3], (i & 2) ? box[1] : box[4], (i & 4) ? box[2] : box[5]};
    corners[i] = TransformPoint(m, p);
  }
  for (int k = 0; k < 6; ++k) {
    const float* pl = planes[k];
    bool inside = false;
    for (const Point3& c : corners) {
      if (pl[0] * c.x + pl[1] * c.y + pl[2] * c.z + pl[3] >= 0.0f) {
        inside = true;
        break;
      }
    }
    if (!inside) return true;
  }
  return false;
}

i32 Node::TestVisibility() {
  i32 v = kVisible;
  const World3D& w = world();
  if (flags & node_flag::kNoRender) {
    v = kHidden;
  } else if (!w.culling_off) {
    float identity[16];
    if ((flags & node_flag::kCullBoxValid) && BoxOutsideFrustum(cull_box, Mat4SetIdentity(identity), w.frustum)) {
      v = kCulled;
    } else if (sphere_radius != 0.0f) {
      float m[16];
      GetWorldMatrix(m);
      const Point3 c = TransformPoint(m, sphere_centre);
      float longest = 0;
      for (int axis = 0; axis < 3; ++axis) {
        const Point3 a{m[4 * axis] * sphere_radius, m[4 * axis + 1] * sphere_radius, m[4 * axis + 2] * sphere_radius};
        longest = std::max(longest, Point3Dot(a, a));
      }
      const float r = std::sqrt(longest);
      for (const auto& pl : w.frustum) {
        if (pl[0] * c.x + pl[1] * c.y + pl[2] * c.z + pl[3] < -r) {
          v = kHidden;
          break;
        }
      }
    }
  }
  flags = (flags & ~node_flag::kVisibilityMask) | u32(v);
  return v;
}

// Turns the node to face the viewer: the modelview becomes B, which keeps the node's eye-space
// position and the lengths of its axes but lines the axes up with the eye's. The turned local
// matrix is kept, so the children and the later passes see it.
static void turn_to_viewer(float* local) {
  float m0[16], inverse[16], m1[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m0);
  glPushMatrix();
  glMultMatrixf(local);
  glGetFloatv(GL_MODELVIEW_MATRIX, m1);
  float b[16] = {};
  for (int axis = 0; axis < 3; ++axis) {
    const Point3 column{m1[4 * axis], m1[4 * axis + 1], m1[4 * axis + 2]};
    b[5 * axis] = Point3Length(column);
  }
  b[12] = m1[12], b[13] = m1[13], b[14] = m1[14], b[15] = 1.0f;
  if (Mat4Invert(inverse, m0)) Mat4Mul(local, inverse, b);
  glLoadMatrixf(b);
}

void Node::Render() {
  if ((flags & node_flag::kVisibilityMask) == u32(kCulled)) return;
  g_render_node = this;
  if (billboard) {
    turn_to_viewer(local);
  } else {
    glPushMatrix();
    glMultMatrixf(local);
  }
  if (!(flags & node_flag::kNoRender) && (flags & 1) && GetAlpha() > 0.0f) {
    if (mesh) {
      (flags & node_flag::kCartoon) ? mesh->RenderCartoon() : mesh->Render();
      if (flags & node_flag::kGlow) {
        const Point3 lo{mesh->box[0], mesh->box[1], mesh->box[2]}, hi{mesh->box[3], mesh->box[4], mesh->box[5]};
        Point3 diagonal;
        mesh->RenderGlow(*this, 0.1f * Point3Length(*Point3Sub(&diagonal, hi, lo)));
      }
    }
    for (i32 i = 0; i < render_callbacks_.Count(); ++i) {
      const RenderCallback* cb = render_callbacks_.Get<RenderCallback>(i);
      cb->function(this, cb->user);
    }
  }
  for (Node* c = first_child_; c; c = c->next_sibling_) c->Render();
  glPopMatrix();
}

void Node::RenderShadowCaster() {
  if (flags & node_flag::kNoRender) return;
  g_render_node = this;
  glPushMatrix();
  glMultMatrixf(local);
  if (mesh && (flags & node_flag::kCastsShadows)) mesh->DrawFacing(Point3{0, 0, 0});
  for (Node* c = first_child_; c; c = c->next_sibling_) c->RenderShadowCaster();
  glPopMatrix();
}

void Node::RenderProjected() {
  g_render_node = this;
  // The matrix goes on only when something is drawn under it.
  bool pushed = false;
  auto push = [&] {
    if (pushed) return;
    pushed = true;
    glPushMatrix();
    glMultMatrixf(local);
  };
  if ((flags & 1) && mesh && (flags & node_flag::kCastsShadows)) {
    push();
    mesh->DrawPositions();
  }
  for (Node* c = first_child_; c; c = c->next_sibling_) {
    push();
    c->RenderProjected();
  }
  if (pushed) glPopMatrix();
}

void Node::RenderReflected() {
  if (flags & node_flag::kNoRender) return;
  g_render_node = this;
  glPushMatrix();
  glMultMatrixf(local);
  if (mesh) mesh->Render();
  for (Node* c = first_child_; c; c = c->next_sibling_) c->RenderReflected();
  glPopMatrix();
}

void Node::RenderHighlight(const Node& light, const float* camera) {
  if (!mesh) return;
  g_render_node = this;
  float m[16];
  GetWorldMatrix(m);
  const Point3 p{m[12], m[13], m[14]};
  light.GetWorldMatrix(m);
  Point3 l{m[12] - p.x, m[13] - p.y, m[14] - p.z};
  Point3 e{camera[12] - p.x, camera[13] - p.y, camera[14] - p.z};
  Point3Normalize(&l, l);
  Point3Normalize(&e, e);
  Point3 h;
  Point3Normalize(&h, *Point3Add(&h, l, e));
  const Point3 x_axis{camera[0], camera[1], camera[2]}, y_axis{camera[4], camera[5], camera[6]};
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(-0.5f * Point3Dot(h, x_axis), -0.5f * Point3Dot(h, y_axis), 0.0f);
  glMatrixMode(GL_MODELVIEW);
  mesh->DrawFacing(l);
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

}  // namespace e3d
