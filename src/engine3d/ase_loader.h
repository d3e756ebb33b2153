// The engine's side of the scene-file reader: the handlers of the object, node-transform, scene,
// camera and light keys, registered in one AseHandlerTable, which build the scene's node tree as
// the reader meets the keys, and the steps that finish a tree once the file has been read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "scene3d/ase_reader.h"

namespace scene3d {
class SceneFileOpener;
}

namespace e3d {

class Deformer;
class Node;
class Scene3D;

// The handlers the engine registers for the scene-file keys.
const scene3d::AseHandlerTable& ase_scene_handlers();

// Reads the scene file at `path` through `files` into a new tree for `scene` (the root holds the
// caller's reference); null with *error set when the file can't be opened or read at all. A file
// that ends early or holds a stray "}" still gives the tree read so far.
Node* ase_load_scene(scene3d::SceneFileOpener& files, std::string_view path, Scene3D* scene, std::string* error);

// Reads a scene file on its own, for the skin it defines: the tree read is released at once, and
// the result is the skin the file's skin keys left current (kept for the game, see keep_deformer),
// or null when the file has none or cannot be read.
Deformer* ase_load_object(scene3d::SceneFileOpener& files, std::string_view path);

// The world's scene reader: opens through the run engine's file-open hook and logs a failure.
Node* ase_scene_reader(const char* path, Scene3D* scene);
// The world's object reader: ase_load_object through the run engine's file-open hook.
Deformer* ase_object_reader(const char* path);

}  // namespace e3d
