// The ROM file system's directory over any image: the search never reads outside the image and
// only ever answers with a pointer into it.
#include <cstring>
#include <string>
#include <vector>

#include "emu/rom_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: length of the name searched for; then the name; the rest is the image, in a
  // block of exactly its size so that any read past it is caught.
  size_t name_length = std::min<size_t>(data[0], size - 1);
  const std::string name(reinterpret_cast<const char*>(data + 1), name_length);
  std::vector<u8> image(data + 1 + name_length, data + size);
  for (const char* wanted : {name.c_str(), "zv5.ovx", "market.ovx"}) {
    const u8* found = emu::rom_fs_find(image.data(), image.size(), wanted);
    if (found && (found < image.data() || found >= image.data() + image.size())) __builtin_trap();
  }
  return 0;
}
