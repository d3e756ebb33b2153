// What the resource library needs from the layers around it: the media files of the platform and
// the movie players' information query. The screens, capabilities and flyback period come from
// the video kernel itself. Set once at start; tests install their own.
#pragma once

#include "base/types.h"

namespace ovx {

struct ResServices {
  // A media file by name (the primary image for "zv5.ovx" when no such file exists): its first
  // byte and how many bytes may be read from there; null when it is missing.
  const u8* (*find_media_file)(const char* name, u64* readable) = nullptr;
  const u8* (*primary_image)(u64* readable) = nullptr;
  const u8* (*market_image)(u64* readable) = nullptr;
  // The information query of the movie player of a kind (1 FLIC, 2 motion JPEG, 3 MPEG): 1 with the
  // seven information words filled, another value when the data is not a movie it plays, -1
  // when no such player is registered (and then the call does not touch `info`).
  int (*movie_info)(int player, const u8* data, u32 size, i32* info) = nullptr;
  // The still-image decoders of kinds 3 (PNG) and 4 (JPEG): the size and bits per pixel (false when
  // the data is not such an image), and the decode into 0xAARRGGBB pixels, rows `pitch` pixels apart.
  bool (*image_info)(int decoder, const u8* data, u64 size, i32* width, i32* height, i32* bpp) = nullptr;
  bool (*image_decode)(int decoder, const u8* data, u64 size, u32* pixels, u32 pitch, i32 width, i32 height) = nullptr;
};

// The platform's services (media files from the game's ROM file system and folder).
ResServices platform_res_services();
// Replaces the services; call before loading.
void res_set_services(const ResServices& services);
// The services in use (a layer that fills one hook copies, changes and sets them back).
ResServices res_services();

}  // namespace ovx
