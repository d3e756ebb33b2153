/*
 * Loads one whole file into memory through an opener function, whose stream need not be seekable.
 * The size found by seeking only sets how much room is reserved; the block loop alone decides what
 * is read and when the limit is passed.
 */
#include "scene3d/scene_files.h"

#include "base/input_file.h"

namespace scene3d {

FILE* open_outside_file(const char* path, const char*) { return base::open_input_stream(path); }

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
    if (const long size = std::ftell(f); size > 0 && size_t(size) <= kMaxSceneFileBytes)
      content->reserve(static_cast<size_t>(size) + kSceneFilePadding);
    std::fseek(f, 0, SEEK_SET);
  }
  u8 block[65536];
  size_t n;
  bool too_long = false;
  while (!too_long && (n = std::fread(block, 1, sizeof block, f)) > 0) {
    too_long = content->size() + n > kMaxSceneFileBytes;
    if (!too_long) content->insert(content->end(), block, block + n);
  }
  // ferror must be asked before fclose, since the stream is gone afterwards. A failure here leaves
  // content empty.
  const bool failed = too_long || std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    content->clear();
    content->shrink_to_fit();
    if (error) *error = too_long ? "file longer than a scene file may be" : "read error";
  }
  return !failed;
}

}  // namespace scene3d
