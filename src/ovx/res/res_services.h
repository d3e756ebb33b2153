// What the resource library needs from the layers around it: the media files of the platform and
// the screens of the video kernel. Set once at start; tests install their own.
#pragma once

#include "base/types.h"

namespace ovx {

constexpr u32 kCapDeviceFonts = 0x10;
constexpr u32 kCapUpload = 0x100;

struct ResServices {
  // A media file by name (the primary image for "zv5.ovx" when no such file exists): its first
  // byte and how many bytes may be read from there; null when it is missing.
  const u8* (*find_media_file)(const char* name, u64* readable) = nullptr;
  const u8* (*primary_image)(u64* readable) = nullptr;
  const u8* (*market_image)(u64* readable) = nullptr;
  // Screen 1 or 2 has a video mode.
  bool (*screen_present)(int screen) = nullptr;
  u32 (*capabilities)(int screen) = nullptr;
  // Microseconds between two flybacks.
  int (*flyback_period_us)() = nullptr;
};

// The platform's services (media files from the game's ROM file system and folder, one screen
// until the video kernel reports its own).
ResServices platform_res_services();
// Replaces the services; call before loading.
void res_set_services(const ResServices& services);

}  // namespace ovx
