// The effects a game makes at run time through the "3d.api" table: created by an interface type
// name under a scene's root, tested for their type, released, and set up and read by parameter
// name. Each runs under the 3D lock taken by the table's slot.
#pragma once

#include "base/types.h"

namespace e3d {

class Node;
class Scene3D;

// A new effect of the type ("FX_Fireworks", "FX_Flame"), stopped, the last child of the scene's
// root; null for a null scene or another type name.
Node* fx_Create(Scene3D* scene, const char* type_name);
// The effect when it is of the type the name stands for, else null.
Node* fx_IsType(Node* effect, const char* type_name);
// Stops and deletes an effect whatever holds it; other nodes are left alone.
void fx_Destroy(Node* effect);
// Sets the parameter `name` from the `size` bytes at the game address `value` (for the parameters
// that name a node, `value` is the node's handle). Unknown names and wrong sizes change nothing.
void fx_SetParam(Node* effect, const char* name, u32 value, u32 size);
// Writes a parameter's value (4 bytes) to the game address `out`; nothing for another size or an
// unknown name.
void fx_GetParam(Node* effect, const char* name, u32 out, u32 size);

}  // namespace e3d
