// The one world of the engine: every loaded scene, the registries the scene-graph classes enter,
// the world clock in ticks, the camera choice per scene and screen, the projection, view and
// frustum derived from it, and scene loading and unloading.
#pragma once

#include <string>

#include "base/run_record.h"
#include "base/types.h"
#include "engine3d/containers.h"
#include "engine3d/math3d.h"

namespace e3d {

class Camera;
class Deformer;
class Node;
class Scene3D;

// Reads a scene file into a new tree (the root holds the caller's reference) and sets the scene's
// frame bounds, ambient colour and frame speed as the file gives them; null when the file does not
// read. Init installs the ASE reader unless a stand-in (tests) is there already.
using SceneReader = Node* (*)(const char* path, Scene3D* scene);
// Reads a file as one object, for the skin deformer it defines (null: none, or the file does not
// read). Init installs the ASE object reader unless a stand-in (tests) is there already.
using ObjectReader = Deformer* (*)(const char* path);

// A callback that scene-callback nodes find by name: the function, the pointer it is called with,
// the name. The world's list owns its records.
struct NamedCallback {
  void (*function)(void* user) = nullptr;
  void* user = nullptr;
  std::string name;
};

struct World3D {
  PtrList scenes;
  i32 next_scene_id = 0;

  bool culling_off = true;
  bool clock_runs = true;
  bool cameras_animate = true;
  bool reduced_depth_textures = false;
  bool lighting = false;
  bool per_vertex_lighting = false;
  bool local_coordinates = false;
  // Material numbers of successive files never collide: each file's numbers start after those of
  // the files the run loaded before.
  i32 material_base = 0;

  float frustum[6][4] = {};  // near, far, four sides; inside where a·x + b·y + c·z + d >= 0
  float ambient[4] = {};
  float fog_colour[4] = {};
  Viewport viewport{0, 0, 640, 480};

  i32 time = 0;
  i32 end_frame = 100;
  i32 fps = 30;
  i32 tpf = 160;

  PtrList meshes, textures, lights, lens_flares, materials, cameras, effectors, reflections, shadows,
      named_callbacks;

  // The world's own pictures, not in the shared texture list: the lens flare's and the specular
  // highlight (loaded at engine start), the two glow clouds (on first use).
  class Texture* lens_flare_texture = nullptr;
  class Texture* specular_texture = nullptr;
  class Texture* cloud_textures[2] = {};

  Camera* camera = nullptr;
  i32 current_scene_index = 0;
  i32 current_scene_id = 0;
  Node* ray_cast_root = nullptr;
  float modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float camera_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  SceneReader reader = nullptr;
  ObjectReader object_reader = nullptr;

  void Init();
  void Shutdown();
  // Appends a named callback for the scene-callback nodes to find (the first of a name wins). The
  // host registers these; the list is emptied when the world shuts down.
  void AddNamedCallback(const char* name, void (*function)(void* user), void* user);
  void ResetForStart();
  void ResetSettings();
  // Loads the lens-flare and specular pictures for the screens of the screen mask (engine start).
  void LoadOwnTextures();
  // The two cloud textures, loaded on the first call (null where a picture does not load).
  class Texture* const* GetCloudTextures();
  void SetViewport(i32 x, i32 y, i32 width, i32 height);
  void Update(float dt);
  void SetTime(i32 ticks);
  void ResetTime();
  // The scene of the file, or null when it cannot be read (out of memory included): then the
  // world is left as it was.
  Scene3D* LoadScene(const char* path, i32 id);
  // LoadScene's reading into the scene `s` already in the list; the default lights it makes go to
  // `made_lights` (two) as they are made.
  Scene3D* LoadInto(Scene3D* s, const char* path, i32 id, class Light** made_lights);
  // The skin deformer of the file read as one object (its tree belongs to no scene and goes at
  // once; its meshes and materials stay in the world), or null: no skin keys, or the file cannot
  // be read (out of memory included), when the world is left as it was.
  Deformer* LoadObject(const char* path);
  i32 UnloadScene(i32 id);
  Node* FindNode(const char* name) const;
  Scene3D* FindCurrentScene() const;
  Scene3D* FindScene(i32 id) const;
  i32 SetCamera(Camera* camera);
  void NextCamera();
  void SetProjection();
  void SetView();
  void ComputeFrustum();
  // The length of the diagonal of the current scene's bounding box; while a scene is being loaded,
  // of the box of the tree `in_tree` belongs to. 0 when the box holds nothing.
  float BoundsDiagonal(Node* in_tree) const;
  Point3 Project(const Point3& world) const;
  Point3 Unproject(const Point3& window) const;
  // A ray from the near plane at the world point's window position towards the point, cast into
  // the ray-cast root (the current scene's root when none is set); the number of hits, which go
  // to `hits` when given.
  i32 ScreenRayCast(const Point3& point, u32 flags, class HitList* hits, Point3* window_point);
  // Draws the scenes shown on the current screen (lights, camera, view, then each tree).
  void Render();
  void SetupLights();
  // The lens flares over the current screen in window space: each enabled flare in view, dimmed by
  // what lies between it and the eye, as a chain of sprites through the screen centre and a glare
  // when looking into it.
  void RenderFlares();

 private:
  // The passes of one shown scene besides the main one: inside each mirror (then the mirror
  // surface), the shadows flattened onto each shadow surface from each of the scene's lights, and
  // the pictures of projector lights over the geometry they fall on.
  void RenderReflections(Scene3D& scene);
  void RenderShadows(Scene3D& scene);
  void RenderProjectors(Scene3D& scene);
  void SelectSceneCamera(Scene3D* scene);
  Camera* CreateDefaultCamera();
  void UnloadAt(i32 index);
};

World3D& world();
// The world as the program started it, renewed by the machine's stop once the engine is down.
base::RunRecord world_run_record();

// Puts the new node `e` (its creation reference handed over) in the place of `n`: n's node data
// goes to e, e follows n under n's parent and takes n's children with their world transforms, and
// a plain node then leaves the tree. Returns e.
Node* replace_node(Node* n, Node* e);

}  // namespace e3d
