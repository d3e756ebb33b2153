// Handles the game holds for engine objects: 32-bit values from one table, never host pointers.
// A handle names a live object of one kind; a stale or forged one (an object since destroyed, a
// value the table never gave out, a node passed where a scene belongs) resolves to null, so every
// slot of the interface treats it as its failure value.
#pragma once

#include "base/types.h"

namespace e3d {

enum class HandleKind : u8 { Free, Node, Scene, Material, Deformer };

u32 handle_new(HandleKind kind, void* object);
// Allocates nothing: the destructors that free handles never fail, even while memory runs out.
void handle_free(u32 handle) noexcept;
void* handle_get(u32 handle, HandleKind kind);
// Live handles (leak checks in tests).
int handle_count();

}  // namespace e3d
