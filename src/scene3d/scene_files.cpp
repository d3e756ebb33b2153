#include "scene3d/scene_files.h"

namespace scene3d {

bool StdioSceneFiles::open(std::string_view path, std::vector<u8>* content, std::string* error) {
  const std::string name(path);
  FILE* f = open_(name.c_str(), "rb");
  if (!f) {
    if (error) *error = "file not found";
    return false;
  }
  content->clear();
  // The size, where the stream has one, so that the content and the reader's padding fit one
  // allocation.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    if (const long size = std::ftell(f); size > 0) content->reserve(static_cast<size_t>(size) + kSceneFilePadding);
    std::fseek(f, 0, SEEK_SET);
  }
  u8 block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) content->insert(content->end(), block, block + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed && error) *error = "read error";
  return !failed;
}

}  // namespace scene3d
