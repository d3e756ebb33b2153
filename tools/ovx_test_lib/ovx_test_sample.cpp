// A small OVX test library: lists the resources of the loaded OVX files on the console and puts the
// first image it finds (other than font strips and backgrounds) on screen, moving along the first motion, then
// replays what it set up. Name it in the INI file ([General] OvxTestLib=PATH without ".so").
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/ovx_test_abi.h"

namespace {

const char* const kTypeNames[] = {"",        "images", "movies",   "fonts", "scenes", "positions", "strings",
                                  "sounds",  "sprites", "motions", "versions", "palettes", "blobs", "reels"};

const OvxTestInterface* interface_from_environment() {
  const char* text = std::getenv(OVX_TEST_ENVIRONMENT);
  if (!text || !*text) return nullptr;
  char* end = nullptr;
  const uintmax_t address = std::strtoumax(text, &end, 16);
  return end && *end == '\0' && address ? reinterpret_cast<const OvxTestInterface*>(uintptr_t(address)) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ovx_test_main(void) {
  const OvxTestInterface* ovx = interface_from_environment();
  if (!ovx) {
    std::fprintf(stderr, "OVX test library: no interface in the environment\n");
    return;
  }
  std::string first_image, first_motion;
  char name[32];
  for (int type = 1; type <= 13; ++type) {
    std::string line;
    int count = 0;
    for (int32_t h = ovx->next_object(-1, type, name); h != -1; h = ovx->next_object(h, type, name)) {
      name[sizeof name - 1] = '\0';
      line += (count++ ? ", " : " ") + std::string(name);
      // Glyph strips of fonts and the backgrounds make poor examples.
      if (type == 1 && first_image.empty() && !std::strstr(name, "GLYP") && !std::strstr(name, "BACK")) first_image = name;
      if (type == 9 && first_motion.empty()) first_motion = name;
    }
    if (count) std::printf("OVX test library: %d %s:%s\n", count, kTypeNames[type], line.c_str());
    std::fflush(stdout);
  }
  if (first_image.empty()) return;
  OvxTestParameters p{};
  p.name1 = first_motion.empty() ? nullptr : first_motion.c_str();
  p.x = 40;
  p.y = 40;
  if (ovx->command(1, first_image.c_str(), 1, 0, 0, &p) != 0) {
    std::printf("OVX test library: %s cannot be shown\n", first_image.c_str());
    return;
  }
  ovx->command(4, first_image.c_str(), 1, 0, 0, nullptr);  // start it
  std::printf("OVX test library: showing %s\n", first_image.c_str());
  std::fflush(stdout);
  ovx->replay();
}
