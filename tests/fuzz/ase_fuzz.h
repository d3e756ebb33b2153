// One scene file of any content, in the given form, through the reader twice: with the recording
// handler set (names, transform blocks and their skipping, verbose and compact lists, faces with
// smoothing lists) and with the engine's handlers, which build and free a node tree.
#pragma once

#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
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
  if (e3d::Node* root = e3d::ase_load_scene(files, path, nullptr, nullptr)) root->Release();
  e3d::FreeAllMeshes();
}
