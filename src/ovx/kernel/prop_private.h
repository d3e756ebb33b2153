// Between the property registry and its game-facing side (the PropInterface table and the row).
#pragma once

#include "ovx/kernel/prop.h"

namespace ovx {

// Frees this run's PropInterface table (prop_shutdown); the next pProp builds a new one.
void prop_release_table();

}  // namespace ovx
