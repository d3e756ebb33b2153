// What the resource library needs from the platform: the media files of the game's ROM file system
// and folder. Tests put their own in through test_seams.h.
#pragma once

#include "base/types.h"

namespace ovx {

struct ResServices {
  // A media file by name (the primary image for "zv5.ovx" when no such file exists): its first
  // byte and how many bytes may be read from there; null when it is missing.
  const u8* (*find_media_file)(const char* name, u64* readable) = nullptr;
  const u8* (*primary_image)(u64* readable) = nullptr;
  const u8* (*market_image)(u64* readable) = nullptr;
};

// The platform's services (media files from the game's ROM file system and folder).
ResServices platform_res_services();
// The services in use: a test's, else the platform's.
ResServices res_services();

}  // namespace ovx
