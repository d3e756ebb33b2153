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
  u8 block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) content->insert(content->end(), block, block + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed && error) *error = "read error";
  return !failed;
}

}  // namespace scene3d
