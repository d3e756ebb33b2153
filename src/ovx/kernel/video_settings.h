// The named settings the video kernel and its drivers read and write ("Video.Fps",
// "Video.3D.Active", "Video.TrueScreenBpp", "Game.TopScreenRequired", ...), which are integer
// properties, and the counters they publish ("FreeVideoMem1") as watched performance variables.
#pragma once

#include <optional>
#include <string>

#include "base/types.h"

namespace ovx {

// The integer value (index 0) of the named property, or nullopt when there is none.
std::optional<i32> setting_int(const char* name);
// Sets value 0 of the named property when it exists; false when it does not.
bool setting_set_int(const char* name, i32 value);
// Creates (or sets) a property; control start-up, the game and tests make them.
void setting_define(const char* name, i32 value);

// Publishes a 32-bit counter that is watched for falling below `percent` of `total`.
void publish_watched_counter(const u32* counter, const char* name, u32 total, int percent);
// The counters published so far (tests).
std::optional<u32> published_counter(const std::string& name);

}  // namespace ovx
