// One scene file of any content, in the given form, through the reader twice: with the recording
// handler set (names, transform blocks and their skipping, verbose and compact lists, faces with
// smoothing lists) and with the engine's handlers, which build a node tree, play the animation its
// file gives nodes, cameras and lights at times across the whole tick range, and free it with
// what it entered in the world. Meshes run their deformers at those times; the effects the file
// declares start and run.
#pragma once

#include <string>
#include <vector>

#include "engine3d/anim_tracks.h"
#include "engine3d/ase_loader.h"
#include "engine3d/camera.h"
#include "engine3d/scene3d.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/world.h"
#include "scene3d/ase_recorder.h"
#include "scene3d/scene_files.h"

inline void fuzz_scene_file(const uint8_t* data, size_t size, scene3d::SceneFileForm form) {
  asetest::Recorder r;
  if (r.open_memory({data, data + size}, form, nullptr)) r.read_all();

  struct Memory final : scene3d::SceneFileOpener {
    const uint8_t* data;
    size_t size;
    bool open(std::string_view, std::vector<u8>* content, std::string*) override {
      content->assign(data, data + size);
      return true;
    }
  } files;
  files.data = data;
  files.size = size;
  const char* path = form == scene3d::SceneFileForm::Text ? "fuzz.ase" : "fuzz.bas";
  // Loaded as the world loads a scene: the effect walk makes and starts the effects it names.
  static scene3d::SceneFileOpener* g_files;
  g_files = &files;
  e3d::World3D& w = e3d::world();
  w.Init();
  w.reader = [](const char* p, e3d::Scene3D* s) { return e3d::ase_load_scene(*g_files, p, s, nullptr); };
  e3d::Scene3D* scene = w.LoadScene(path, -1);
  w.reader = nullptr;
  if (!scene) return w.Shutdown();
  e3d::Node* root = scene->root;
  root->Walk(
      [](e3d::Node* n, void*) -> i32 {
        for (i32 t : {INT32_MIN, -160, 0, 1, 80, 4800, INT32_MAX}) {
          if (auto* tracks = dynamic_cast<e3d::NodeTracks*>(n->anim)) {
            if (tracks->transform) tracks->transform->Evaluate(n->local, t);
            float alpha = 1;
            if (tracks->visibility) tracks->visibility->Evaluate(&alpha, t);
          }
          if (auto* cam = dynamic_cast<e3d::Camera*>(n); cam && cam->settings_anim) cam->settings_anim->Apply(*cam, t);
          if (auto* light = dynamic_cast<e3d::Light*>(n); light && light->light_anim) light->light_anim->Apply(*light, t);
          if (e3d::Mesh* m = n->mesh) {
            if (m->deformer) m->deformer->Apply(*m, t);
            m->ApplyTime(t);
            if ((m->flags & e3d::mesh_flag::kChangedMask) && !(m->flags & e3d::mesh_flag::kNoArrays)) m->RefreshArrays();
          }
        }
        return 1;
      },
      nullptr);
  for (int i = 0; i < 30; ++i) root->Update(1.0f / 30.0f);  // the effects run for a second
  w.Shutdown();  // the scene, and the meshes, materials and textures the load entered in the world
}
