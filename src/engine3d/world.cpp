#include "engine3d/world.h"

#include <GL/gl.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <exception>
#include <vector>

#include "base/attention.h"
#include "base/log.h"
#include "base/saturate.h"
#include "engine3d/ase_loader.h"
#include "engine3d/camera.h"
#include "engine3d/fx_base.h"
#include "engine3d/fx_random.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/picking.h"
#include "engine3d/planar.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/texture.h"

namespace e3d {
namespace {

constexpr float kRadians = 3.14159265358979323846f / 180.0f;
constexpr float kSecondsPerTick = 0.00020833334f;  // 1/4800 whatever the frame speed

int camera_screen() { return runengine_GetCurrentScreen() == 1 ? 1 : 0; }

void set_fog_range(const Camera* c) {
  if (!runengine_Draws3D()) return;
  glFogf(GL_FOG_START, 0.2f * c->far_distance);
  glFogf(GL_FOG_END, c->far_distance);
}

// Places `node` (already in a tree) at world matrix `w`.
void set_world_matrix(Node* node, const float* w) {
  float parent[16], inverse[16];
  if (Node* p = node->Parent()) {
    p->GetWorldMatrix(parent);
    if (Mat4Invert(inverse, parent)) {
      Mat4Mul(node->local, inverse, w);
      return;
    }
  }
  std::memcpy(node->local, w, sizeof node->local);
}

// The transform whose -z axis looks from `eye` at `centre` with `up`: the inverse of the view.
void look_from(float* m, const Point3& eye, const Point3& centre, const Point3& up) {
  float view[16];
  LookAtMatrix(view, eye, centre, up);
  Mat4Invert(m, view);
}

void plane_through(float* plane, const Point3& a, const Point3& b, const Point3& c, const Point3& inside) {
  Point3 ab, ac, n, t;
  Point3Sub(&ab, b, a);
  Point3Sub(&ac, c, a);
  Point3Normalize(&n, *Point3Cross(&t, ab, ac));
  float d = -Point3Dot(n, a);
  if (Point3Dot(n, inside) + d < 0.0f) {
    Point3Negate(&n, n);
    d = -d;
  }
  plane[0] = n.x, plane[1] = n.y, plane[2] = n.z, plane[3] = d;
}

struct Bounds {
  float min[3] = {1e38f, 1e38f, 1e38f};
  float max[3] = {-1e38f, -1e38f, -1e38f};
};

i32 grow_bounds(Node* node, void* user) {
  auto* b = static_cast<Bounds*>(user);
  if (node->IsA("Shape") || node->IsA("Light") || node->IsA("Camera")) return 1;
  float m[16];
  node->GetWorldMatrix(m);
  auto grow = [b](const Point3& p) {
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      b->min[k] = std::fmin(b->min[k], v[k]);
      b->max[k] = std::fmax(b->max[k], v[k]);
    }
  };
  // A mesh adds the two corners of its box, a node without one its position.
  if (const Mesh* mesh = node->mesh) {
    grow(TransformPoint(m, Point3{mesh->box[0], mesh->box[1], mesh->box[2]}));
    grow(TransformPoint(m, Point3{mesh->box[3], mesh->box[4], mesh->box[5]}));
  } else {
    grow(Point3{m[12], m[13], m[14]});
  }
  return 1;
}

// Effect nodes chosen by name. Returns the node whose children the walk goes on with (a
// replacement's, as the replaced node has handed them over).
Node* make_effect(Node* node) {
  // Flames, lens flares, lightning and the other effects join with their classes.
  const char* name = node->Name();
  if (!node->Parent()) return node;  // the root stays what it is
  if (Node* effect = effect_walk_node(node)) return effect;
  if (strncasecmp(name, "Reflection", 10) == 0) return replace_node(node, new PlanarReflection);
  if (strncasecmp(name, "Shadow", 6) == 0) return replace_node(node, new PlanarShadow);
  if (strncasecmp(name, "Glow", 4) == 0) node->flags |= node_flag::kGlow;
  else if (strncasecmp(name, "Cartoon", 7) == 0) node->flags |= node_flag::kCartoon;
  return node;
}

// Pre-order over a tree that the visits rebuild: a replaced node is not visited again, and the
// replacement is not visited itself, only its (moved) children.
void effect_walk(Node* node) {
  base::poll_attention();  // a load's set-up of its effects ends at a stop
  Node* next_parent = make_effect(node);
  for (Node* c = next_parent->FirstChild(); c;) {
    Node* next = c->NextSibling();
    effect_walk(c);
    c = next;
  }
}

// The textures left in the shared list once every holder that counts its references is gone
// (materials, scenes): deleted with their names.
// A picture of the world's own: loaded for the screens of the screen mask and kept out of the
// shared list, so that a scene's texture of the same path is never this one. Null when it does
// not load.
Texture* own_texture(const char* path) {
  const i32 screens = runengine_GetLoadScreens();
  runengine_SetLoadScreens(runengine_GetScreenMask());
  PtrList& list = world().textures;
  const i32 before = list.Count();
  Texture* t = Texture::FindOrLoad(path, 0);
  runengine_SetLoadScreens(screens);
  if (!t) return nullptr;
  if (list.Count() == before) {
    // The list had this path already (a scene's): the world takes a picture of its own.
    release_texture(t);
    t = new Texture;
    t->name.Assign(path);
    runengine_SetLoadScreens(runengine_GetScreenMask());
    const int failed = t->Load(path, 0);
    runengine_SetLoadScreens(screens);
    if (failed) {
      delete t;
      return nullptr;
    }
    return t;
  }
  list.Remove(t);
  return t;
}

void delete_own_textures(World3D& w) {
  for (Texture** t : {&w.lens_flare_texture, &w.specular_texture, &w.cloud_textures[0], &w.cloud_textures[1]}) {
    delete *t;
    *t = nullptr;
  }
}

void delete_all_textures() {
  PtrList& list = world().textures;
  while (list.Count()) {
    Texture* t = list.Get<Texture>(list.Count() - 1);
    list.RemoveAt(list.Count() - 1);
    delete t;
  }
}

}  // namespace

Node* replace_node(Node* n, Node* e) {
  n->CopyTo(e);
  n->anim = nullptr;  // e holds it now
  if (Node* parent = n->Parent()) parent->InsertChildAfter(e, n);
  while (Node* c = n->FirstChild()) e->AddChild(c);
  if (std::strcmp(n->GetClassName(), "Node") == 0) n->Detach();
  e->Release();
  return e;
}

World3D& world() {
  static World3D w;
  return w;
}

base::RunRecord world_run_record() {
  return {"engine3d: world", [] { if (!runengine_LeftToHolder()) base::renew(world()); },
          [] { return base::is_new(world()); }};
}

void World3D::ResetSettings() {
  culling_off = true;
  clock_runs = true;
  cameras_animate = true;
  reduced_depth_textures = false;
  lighting = false;
  per_vertex_lighting = false;
  local_coordinates = false;
  fps = 30;
  tpf = 160;
  end_frame = 100;
}

void World3D::Init() {
  ResetSettings();
  if (!reader) reader = ase_scene_reader;  // a stand-in put there first (tests) stays
  if (!object_reader) object_reader = ase_object_reader;
  RandomReset();  // each engine start draws the effects' numbers from the start of one sequence
  next_scene_id = 0;
  time = 0;
  polygon_buffer().Reset(nullptr);
  // The context's own texture 0 clamps: a picture bound without a map's settings does not repeat.
  // Bound by name here, so that no texture of the 2D drawing in this context is changed.
  if (runengine_GetCurrentScreen() >= 0 && runengine_Draws3D()) {
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  }
}

void World3D::LoadOwnTextures() {
  delete_own_textures(*this);
  lens_flare_texture = own_texture("media/lensflare.tga");
  specular_texture = own_texture("media/specular.tga");
}

Texture* const* World3D::GetCloudTextures() {
  if (!cloud_textures[0]) cloud_textures[0] = own_texture("media/cloud0.tga");
  if (!cloud_textures[1]) cloud_textures[1] = own_texture("media/cloud1.tga");
  return cloud_textures;
}

void World3D::Shutdown() {
  delete_own_textures(*this);
  while (scenes.Count()) UnloadAt(scenes.Count() - 1);
  FreeAllMeshes();
  free_all_materials();
  delete_all_textures();
  for (i32 i = 0; i < named_callbacks.Count(); ++i) delete named_callbacks.Get<NamedCallback>(i);
  for (PtrList* list : {&meshes, &textures, &lights, &lens_flares, &materials, &cameras, &effectors, &reflections,
                        &shadows, &named_callbacks})
    list->Clear();
  scenes.Clear();
  polygon_buffer().Reset(nullptr);
  camera = nullptr;
  current_scene_index = current_scene_id = 0;
}

void World3D::AddNamedCallback(const char* name, void (*function)(void*), void* user) {
  named_callbacks.Push(new NamedCallback{function, user, name ? name : ""});
}

void World3D::ResetForStart() {
  while (scenes.Count()) UnloadAt(scenes.Count() - 1);
  delete_all_textures();
  reflections.Clear();
  shadows.Clear();
}

void World3D::SetViewport(i32 x, i32 y, i32 width, i32 height) { viewport = Viewport{x, y, width, height}; }

void World3D::SelectSceneCamera(Scene3D* s) {
  runengine_SetLoadScreens(s->shown);
  SetCamera(s->camera[camera_screen()]);
  SetView();
}

void World3D::Update(float dt) {
  // Time never runs backwards into the scenes and effects: a negative or non-finite frame time, or
  // a scene file's negative frame speed or ticks per frame, advances nothing.
  if (!(dt > 0.0f) || !std::isfinite(dt)) dt = 0.0f;
  const i32 old = time;
  if (clock_runs) time = saturate_i32(i64(time) + std::max(saturate_i32(float(tpf) * float(fps) * dt), 0));
  const float step = float(i64(time) - old) * kSecondsPerTick;
  if (time > kMaxSceneTime) ResetTime();
  // The game's callbacks run inside scene and node updates and may unload scenes (this one or
  // another): the scenes are visited by handle, and a scene or camera that went is left alone.
  std::vector<u32> order(size_t(scenes.Count()));
  for (i32 i = 0; i < scenes.Count(); ++i) order[size_t(i)] = scenes.Get<Scene3D>(i)->Handle();
  for (const u32 handle : order) {
    Scene3D* s = scene_from_handle(handle);
    if (!s) continue;
    s->Update(time);
    if (!(s = scene_from_handle(handle)) || s->Paused()) continue;
    current_scene_index = scenes.Find(s);
    current_scene_id = s->id;
    SelectSceneCamera(s);
    Node* root = s->root;
    // Held while it updates, also when a stop unwinds the frame from inside it.
    if (root) root->AddRef();
    const std::unique_ptr<Node, void (*)(Node*)> held(root, [](Node* n) { n->Release(); });
    if (Camera* c = camera) {
      const u32 camera_handle = c->Handle();
      c->Update(step);
      if ((c = static_cast<Camera*>(node_from_handle(camera_handle)))) {
        c->updated_this_frame = true;
        c->GetWorldMatrix(camera_matrix);
        const u32 saved = c->flags & node_flag::kPaused;
        c->flags |= node_flag::kPaused;
        if (root) root->Update(step);
        if ((c = static_cast<Camera*>(node_from_handle(camera_handle))))
          c->flags = (c->flags & ~node_flag::kPaused) | saved;
      }
    } else if (root) {
      root->Update(step);
    }
  }
  if (!clock_runs) {
    for (i32 i = 0; i < lens_flares.Count(); ++i) lens_flares.Get<Node>(i)->Update(dt);
    for (i32 i = 0; i < scenes.Count(); ++i) {
      Scene3D* s = scenes.Get<Scene3D>(i);
      if (!s->shown) continue;
      current_scene_index = i;
      current_scene_id = s->id;
      SelectSceneCamera(s);
      if (Camera* c = camera) {
        const u32 saved = c->flags;
        c->flags |= node_flag::kPaused;
        c->Update(dt);
        c->flags = saved;
        c->GetWorldMatrix(camera_matrix);
      }
    }
  }
  for (i32 i = 0; i < scenes.Count(); ++i) {
    if (Camera* c = scenes.Get<Scene3D>(i)->camera[camera_screen()]) c->updated_this_frame = false;
  }
}

void World3D::SetTime(i32 ticks) {
  time = ticks;
  for (i32 i = 0; i < scenes.Count(); ++i) scenes.Get<Scene3D>(i)->SetTime(ticks);
}

void World3D::ResetTime() {
  const i32 n = scenes.Count();
  bool running[64] = {};
  for (i32 i = 0; i < n; ++i) {
    Scene3D* s = scenes.Get<Scene3D>(i);
    if (i < 64) running[i] = !s->Paused();
    s->Stop(0);
  }
  SetTime(0);
  for (i32 i = 0; i < n && i < 64; ++i)
    if (running[i]) scenes.Get<Scene3D>(i)->Play();
}

Camera* World3D::CreateDefaultCamera() {
  Scene3D* s = FindCurrentScene();
  Camera* c = new Camera;
  c->SetName("AutoDefaultCamera01");
  c->scene_id = current_scene_id;
  if (s && s->root) s->root->AddChild(c);
  float m[16];
  look_from(m, Point3{0, -600, 400}, Point3{0, 0, 0}, Point3{0, 0, 1});
  set_world_matrix(c, m);
  if (!c->target_placed) c->PlaceTarget();
  c->UpdateAngles();
  camera = c;
  set_fog_range(c);
  if (s && s->root) c->Release();  // the scene tree holds it
  if (s) s->camera[0] = s->camera[1] = c;
  return c;
}

i32 World3D::SetCamera(Camera* wanted) {
  if (scenes.Count() == 0 || !FindCurrentScene()) return 0;
  if (cameras.Count() == 0) {
    CreateDefaultCamera();
    return 1;
  }
  if (!wanted && camera) wanted = camera;
  if (!wanted) {
    Camera* chosen = cameras.Get<Camera>(0);
    for (i32 i = 1; i < cameras.Count(); ++i) {
      Camera* c = cameras.Get<Camera>(i);
      if (c->scene_id > chosen->scene_id && c->scene_id < current_scene_id) chosen = c;
    }
    if (chosen->scene_id < 0) return 0;
    wanted = chosen;
  }
  camera = wanted;
  set_fog_range(wanted);
  return 1;
}

void World3D::NextCamera() {
  Scene3D* s = FindCurrentScene();
  if (!s) return;
  const i32 n = cameras.Count();
  const i32 at = cameras.Find(s->camera[camera_screen()]);
  for (i32 k = 1; k <= n; ++k) {
    Camera* c = cameras.Get<Camera>((at + k + n) % n);
    if (c && c != s->camera[camera_screen()] && c->scene_id == current_scene_id) {
      camera = c;
      s->camera[0] = s->camera[1] = c;
      break;
    }
  }
  if (camera) {
    const float w = viewport.width ? float(viewport.width) : 1.0f, h = viewport.height ? float(viewport.height) : 1.0f;
    camera->fov_v = 2.0f * std::atan(std::tan(camera->fov_h * kRadians / 2.0f) * h / w) / kRadians;
  }
  SetProjection();
}

void World3D::SetProjection() {
  const float aspect = viewport.height ? float(viewport.width) / float(viewport.height) : 1.0f;
  if (camera) PerspectiveMatrix(projection, camera->fov_v, aspect, camera->near_distance, camera->far_distance);
  else PerspectiveMatrix(projection, 45.0f, aspect, 40.0f, 1000.0f);
  Mat4SetIdentity(modelview);
  runengine_LoadProjection(projection);
  if (runengine_Draws3D()) glLoadIdentity();
}

void World3D::SetView() {
  SetProjection();
  if (!camera) return;
  camera->GetWorldMatrix(camera_matrix);
  const float* m = camera_matrix;
  const Point3 eye{m[12], m[13], m[14]};
  const Point3 centre{eye.x - m[8], eye.y - m[9], eye.z - m[10]};
  LookAtMatrix(modelview, eye, centre, Point3{m[4], m[5], m[6]});
  if (runengine_Draws3D()) glLoadMatrixf(modelview);
  ComputeFrustum();
}

void World3D::ComputeFrustum() {
  if (!camera) return;
  const float* m = camera_matrix;
  const Point3 P{m[12], m[13], m[14]}, X{m[0], m[1], m[2]}, Y{m[4], m[5], m[6]}, F{-m[8], -m[9], -m[10]};
  const float n = camera->near_distance, f = camera->far_distance;
  const float tx = std::tan(camera->fov_h * kRadians / 2.0f), ty = std::tan(camera->fov_v * kRadians / 2.0f);
  auto corner = [&](float dist, float sx, float sy) {
    return Point3{P.x + dist * F.x + sx * dist * tx * X.x + sy * dist * ty * Y.x,
                  P.y + dist * F.y + sx * dist * tx * X.y + sy * dist * ty * Y.y,
                  P.z + dist * F.z + sx * dist * tx * X.z + sy * dist * ty * Y.z};
  };
  const Point3 ntl = corner(n, -1, 1), ntr = corner(n, 1, 1), nbl = corner(n, -1, -1), nbr = corner(n, 1, -1);
  const Point3 ftl = corner(f, -1, 1), ftr = corner(f, 1, 1), fbl = corner(f, -1, -1);
  const float mid = (n + f) / 2.0f;
  const Point3 inside{P.x + mid * F.x, P.y + mid * F.y, P.z + mid * F.z};
  plane_through(frustum[0], ntl, ntr, nbl, inside);
  plane_through(frustum[1], ftl, ftr, fbl, inside);
  plane_through(frustum[2], P, ntl, nbl, inside);  // left
  plane_through(frustum[3], P, ntr, nbr, inside);  // right
  plane_through(frustum[4], P, ntl, ntr, inside);  // top
  plane_through(frustum[5], P, nbl, nbr, inside);  // bottom
}

namespace {

// What a scene load may change in the world besides its own scene, so that a load that fails
// leaves the world as it found it.
struct WorldBefore {
  explicit WorldBefore(const World3D& w)
      : next_scene_id(w.next_scene_id), current_scene_index(w.current_scene_index),
        current_scene_id(w.current_scene_id), end_frame(w.end_frame), fps(w.fps), tpf(w.tpf),
        local_coordinates(w.local_coordinates), materials(w.materials.Count()), meshes(w.meshes.Count()),
        camera(w.camera) {
    std::memcpy(ambient, w.ambient, sizeof ambient);
    std::memcpy(camera_matrix, w.camera_matrix, sizeof camera_matrix);
  }
  void Restore(World3D& w) const {
    // The file's materials and meshes are the newest in the world's lists, which own them (a
    // material takes its textures' references away with it).
    while (w.materials.Count() > materials) delete w.materials.Get<Material>(w.materials.Count() - 1);
    while (w.meshes.Count() > meshes) delete w.meshes.Get<Mesh>(w.meshes.Count() - 1);
    w.next_scene_id = next_scene_id;
    w.current_scene_index = current_scene_index;
    w.current_scene_id = current_scene_id;
    w.end_frame = end_frame;
    w.fps = fps;
    w.tpf = tpf;
    w.local_coordinates = local_coordinates;
    w.camera = camera;
    std::memcpy(w.ambient, ambient, sizeof ambient);
    std::memcpy(w.camera_matrix, camera_matrix, sizeof camera_matrix);
  }
  i32 next_scene_id, current_scene_index, current_scene_id, end_frame, fps, tpf;
  bool local_coordinates;
  i32 materials, meshes;
  Camera* camera;
  float ambient[4];
  float camera_matrix[16];
};

// What a null result of a load means: the file did not load, or it loaded and has nothing to give.
enum class NullResult { Failed, Loaded };

// Runs `read`, a load of the file at `path` into the world, for its result; when the load throws
// part way (out of memory, a container's limit), or its null result means it failed, the world is
// put back as it was and the result is null. After a throw `undo` first takes out what the load
// made that the world does not put back itself.
template <class Read, class Undo>
auto load_or_restore(World3D& w, const char* path, NullResult null, Read read, Undo undo) -> decltype(read()) {
  const WorldBefore before(w);
  try {
    auto* loaded = read();
    if (loaded || null == NullResult::Loaded) return loaded;
  } catch (const std::exception& e) {
    base::debug_printf("3D engine: the file %s could not be loaded: %s\n", path ? path : "", e.what());
    undo();
  } catch (...) {
    // A killed task unwinds through the load: it leaves nothing behind (a scene without a root
    // under an id the next load takes again) and goes on unwinding.
    undo();
    before.Restore(w);
    throw;
  }
  before.Restore(w);
  return nullptr;
}

}  // namespace

Scene3D* World3D::LoadScene(const char* path, i32 id) {
  Scene3D* s = nullptr;
  Light* made_lights[2] = {};
  return load_or_restore(
      *this, path, NullResult::Failed,
      [&] {
        s = new Scene3D;
        scenes.Push(s);
        return LoadInto(s, path, id, made_lights);
      },
      [&] {
        for (Light* l : made_lights) {
          // Released once it hangs under the camera, which then holds it.
          if (l && l->Parent()) l->Detach();
          else if (l) l->Release();
        }
        if (s) {
          const i32 index = scenes.Find(s);
          if (index >= 0) UnloadAt(index);
          else delete s;
        }
      });
}

Deformer* World3D::LoadObject(const char* path) {
  // A file without skin keys still loads (its materials stay, as a read that returns its skin does).
  // The reader's own tree and objects go with its unwinding.
  return load_or_restore(
      *this, path, NullResult::Loaded, [&] { return object_reader && path ? object_reader(path) : nullptr; }, [] {});
}

Scene3D* World3D::LoadInto(Scene3D* s, const char* path, i32 id, Light** made_lights) {
  const i32 cameras_before = cameras.Count();
  current_scene_index = scenes.Count() - 1;
  current_scene_id = id >= 0 ? id : next_scene_id;
  s->id = current_scene_id;
  glGetError();
  Node* root = reader && path ? reader(path, s) : nullptr;
  glGetError();
  if (!root) {
    UnloadAt(current_scene_index);
    s = nullptr;
  } else {
    root->SetName("Scene");
    s->root = root;
    s->SetPath(path);
    if (cameras_before == 0 && cameras.Count() > 0) camera = cameras.Get<Camera>(0);
    Camera* first_new = cameras.Get<Camera>(cameras_before);
    s->camera[0] = s->camera[1] = first_new;
    if (cameras.Count() == 0) CreateDefaultCamera();
    if (lights.Count() == 0 && camera) {
      const Point3 at[2] = {{-50, -50, 30}, {50, -50, -30}};
      for (int k = 0; k < 2; ++k) {
        Light* l = new Light;
        made_lights[k] = l;
        camera->AddChild(l);
        l->Release();
        l->SetName("AutoDefaultLight0%d", k + 1);
        l->type = kDirectional;
        // Camera-local: at its position, z pointing from the camera's origin towards it.
        Point3 z, x, y, t;
        Point3Normalize(&z, at[k]);
        Point3Normalize(&x, *Point3Cross(&t, Point3{0, 0, 1}, z));
        Point3Cross(&y, z, x);
        const float m[16] = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, at[k].x, at[k].y, at[k].z, 1};
        std::memcpy(l->local, m, sizeof m);
      }
    }
    const Bounds empty;
    std::memcpy(s->bounds_min, empty.min, sizeof empty.min);
    std::memcpy(s->bounds_max, empty.max, sizeof empty.max);
    effect_walk(root);
    Bounds bounds;
    root->Walk(grow_bounds, &bounds);
    std::memcpy(s->bounds_min, bounds.min, sizeof bounds.min);
    std::memcpy(s->bounds_max, bounds.max, sizeof bounds.max);
    ++next_scene_id;
    SelectSceneCamera(s);
    if (camera) {
      camera->Update(0.0f);
      camera->GetWorldMatrix(camera_matrix);
      const u32 saved = camera->flags & node_flag::kPaused;
      camera->flags |= node_flag::kPaused;
      root->Update(0.0f);
      camera->flags = (camera->flags & ~node_flag::kPaused) | saved;
    } else {
      root->Update(0.0f);
    }
  }
  for (i32 i = 0; i < lights.Count(); ++i) lights.Get<Node>(i)->flags |= node_flag::kNoRender | node_flag::kNoRayCast;
  for (i32 i = 0; i < cameras.Count(); ++i)
    cameras.Get<Node>(i)->flags |= node_flag::kNoRender | node_flag::kNoRayCast;
  return s;
}

void World3D::UnloadAt(i32 index) {
  Scene3D* s = scenes.Get<Scene3D>(index);
  if (!s) return;
  current_scene_index = index;
  current_scene_id = s->id;
  camera = nullptr;
  runengine_ForgetScene(s);
  if (Node* root = s->root) {
    s->root = nullptr;
    root->Release();
  }
  // Mirrors and shadow surfaces that outlive their tree (the game may hold them) leave the passes.
  for (PtrList* list : {&reflections, &shadows})
    for (i32 k = list->Count() - 1; k >= 0; --k)
      if (list->Get<Node>(k)->scene_id == s->id) list->RemoveAt(k);
  polygon_buffer().Reset(nullptr);
  scenes.RemoveAt(index);
  delete s;
  if (scenes.Count() == 0) return;
  const i32 prev = index > 0 ? index - 1 : scenes.Count() - 1;
  Scene3D* p = scenes.Get<Scene3D>(prev);
  current_scene_index = prev;
  current_scene_id = p->id;
  SetCamera(p->camera[camera_screen()]);
}

i32 World3D::UnloadScene(i32 id) {
  for (i32 i = 0; i < scenes.Count(); ++i) {
    if (scenes.Get<Scene3D>(i)->id == id) {
      UnloadAt(i);
      return i;
    }
  }
  return -1;
}

Node* World3D::FindNode(const char* name) const {
  for (i32 i = 0; i < scenes.Count(); ++i) {
    Scene3D* s = scenes.Get<Scene3D>(i);
    if (s->root)
      if (Node* hit = s->root->FindByNameNoCase(name)) return hit;
  }
  return nullptr;
}

Scene3D* World3D::FindCurrentScene() const { return FindScene(current_scene_id); }

Scene3D* World3D::FindScene(i32 id) const {
  for (i32 i = 0; i < scenes.Count(); ++i) {
    Scene3D* s = scenes.Get<Scene3D>(i);
    if (s->id == id) return s;
  }
  return nullptr;
}

float World3D::BoundsDiagonal(Node* in_tree) const {
  Bounds b;
  const Scene3D* s = FindCurrentScene();
  if (s && s->bounds_min[0] <= s->bounds_max[0]) {
    std::memcpy(b.min, s->bounds_min, sizeof b.min);
    std::memcpy(b.max, s->bounds_max, sizeof b.max);
  } else if (in_tree) {
    // A scene still being loaded has no box yet (the effects set themselves up before the box is
    // grown): the box of its tree so far, grown by the same rule.
    Node* root = in_tree;
    while (root->Parent()) root = root->Parent();
    root->Walk(grow_bounds, &b);
  }
  if (b.min[0] > b.max[0]) return 0;
  const Point3 d{b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]};
  return Point3Length(d);
}

Point3 World3D::Project(const Point3& p) const {
  Point3 out;
  e3d::Project(p.x, p.y, p.z, modelview, projection, viewport, &out.x, &out.y, &out.z);
  return out;
}

Point3 World3D::Unproject(const Point3& p) const {
  Point3 out;
  e3d::Unproject(p.x, p.y, p.z, modelview, projection, viewport, &out.x, &out.y, &out.z);
  return out;
}

i32 World3D::ScreenRayCast(const Point3& point, u32 flags, HitList* hits, Point3* window_point) {
  const Point3 w = Project(point);
  if (window_point) *window_point = w;
  Node* root = ray_cast_root;
  if (!root)
    if (Scene3D* s = FindCurrentScene()) root = s->root;
  if (!root) return 0;
  PickRay ray;
  ray.origin = Unproject(Point3{w.x, w.y, 0});
  Point3Sub(&ray.direction, point, ray.origin);
  Point3Normalize(&ray.direction, ray.direction);
  HitList own;
  HitList& list = hits ? *hits : own;
  RayIntersect(*root, ray, flags, list);
  return i32(list.size());
}

void World3D::SetupLights() {
  if (!lighting) return;
  const i32 n = std::min<i32>(lights.Count(), 8);
  for (i32 i = 0; i < n; ++i) apply_gl_light(*lights.Get<Light>(i), int(i));
  for (i32 i = n; i < 8; ++i) glDisable(GLenum(GL_LIGHT0 + i));
  glEnable(GL_NORMALIZE);
}

void World3D::Render() {
  const int screen = camera_screen();
  for (i32 i = 0; i < scenes.Count(); ++i) {
    Scene3D* s = scenes.Get<Scene3D>(i);
    if (!(s->shown & (1 << screen))) continue;
    current_scene_index = i;
    current_scene_id = s->id;
    runengine_SetLoadScreens(s->shown);
    SetCamera(s->camera[screen]);
    if (camera) camera->GetWorldMatrix(camera_matrix);
    std::memcpy(ambient, s->ambient, sizeof ambient);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    SetView();
    if (!s->root) continue;
    SetupLights();
    if (lighting) glEnable(GL_LIGHTING);
    else glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    PolygonBuffer& transparent = polygon_buffer();
    RenderReflections(*s);
    // Main pass: what it hands to the polygon buffer is drawn far to near after it.
    transparent.Reset(camera);
    s->root->Render();
    transparent.Flush(false);
    RenderShadows(*s);
    RenderProjectors(*s);
    RenderFlares();
  }
}

void World3D::RenderReflections(Scene3D& s) {
  PolygonBuffer& transparent = polygon_buffer();
  for (i32 i = 0; i < reflections.Count(); ++i) {
    auto* mirror = reflections.Get<PlanarReflection>(i);
    if (mirror->scene_id != s.id) continue;
    mirror->BeginReflection();
    transparent.Reset(camera);
    s.root->RenderReflected();
    transparent.Flush(false);
    mirror->EndReflection();
    transparent.Reset(camera);
    mirror->DrawMirror();
    transparent.Flush(true);
  }
}

void World3D::RenderShadows(Scene3D& s) {
  PolygonBuffer& transparent = polygon_buffer();
  bool any = false;
  for (i32 i = 0; i < shadows.Count(); ++i) {
    auto* surface = shadows.Get<PlanarShadow>(i);
    if (surface->scene_id != s.id) continue;
    if (!any) glShadeModel(GL_FLAT);
    any = true;
    for (i32 k = 0; k < lights.Count(); ++k) {
      auto* light = lights.Get<Light>(k);
      if (light->scene_id != s.id) continue;
      const u32 saved = light->flags;
      light->flags |= node_flag::kNoRender;
      surface->BeginShadow(*light);
      transparent.Reset(camera);
      s.root->RenderShadowCaster();
      surface->EndShadow();
      transparent.Flush(false);
      light->flags = saved;
    }
  }
  if (any) glShadeModel(GL_SMOOTH);
}

void World3D::RenderProjectors(Scene3D& s) {
  bool any = false;
  for (i32 k = 0; k < lights.Count(); ++k) {
    auto* light = lights.Get<Light>(k);
    if (light->scene_id != s.id || !light->projector_map) continue;
    if (!any) {
      any = true;
      glDisable(GL_LIGHTING);
      if (specular_texture) {
        glBindTexture(GL_TEXTURE_2D, specular_texture->CurrentName());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
      }
      const float planes[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
      const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
      const GLenum gens[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
      for (int c = 0; c < 4; ++c) {
        glTexGeni(coords[c], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(coords[c], GL_EYE_PLANE, planes[c]);
        glEnable(gens[c]);
      }
      glEnable(GL_BLEND);
      glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
      glPolygonOffset(-2.0f, -1.0f);
      glEnable(GL_POLYGON_OFFSET_FILL);
      glDepthMask(GL_FALSE);
      // The picture as it is: not tinted by the colour the last mesh drawn left current.
      glColor4f(1, 1, 1, 1);
    }
    light->projector_map->Bind();
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef(0.5f, 0.5f, 0.0f);
    glScalef(0.5f, 0.5f, 1.0f);
    if (light->type == kDirectional) {
      glOrtho(-light->falloff, light->falloff, -light->falloff, light->falloff, 0.1, 1.9);
    } else if (light->type == kSpot) {
      float p[16];
      PerspectiveMatrix(p, light->falloff, 1.0f, 0.1f, 1.9f);
      glMultMatrixf(p);
    }
    float inverse[16];
    if (Mat4Invert(inverse, light->local)) glMultMatrixf(inverse);
    glMatrixMode(GL_MODELVIEW);
    s.root->RenderProjected();
  }
  if (!any) return;
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDepthMask(GL_TRUE);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glDisable(GL_BLEND);
  for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q}) glDisable(gen);
  if (lighting) glEnable(GL_LIGHTING);
}

}  // namespace e3d
