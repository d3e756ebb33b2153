// Where the scene reader finds its files: a hook the owner of the load supplies. The run engine's
// file-open hook (plain or gzip files on disk, OVX resources) is reached through StdioSceneFiles.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace scene3d {

// The reader follows a file's content with this many zero bytes. An opener that leaves room for
// them in the vector's capacity saves the reader a copy of the whole file.
constexpr size_t kSceneFilePadding = 16;

// The most a scene file may hold, unpacked: a real game's are a few MB. A file (or a packed file's
// content) that is longer does not load, so that no file can claim the memory or disk it names.
constexpr size_t kMaxSceneFileBytes = size_t(64) << 20;

class SceneFileOpener {
 public:
  virtual ~SceneFileOpener() = default;
  // The whole content of the file at `path`; false with *error set when it can't be found or read.
  // (Best with kSceneFilePadding bytes of spare capacity.)
  virtual bool open(std::string_view path, std::vector<u8>* content, std::string* error) = 0;
};

// fopen's shape for reading a file from outside: a regular file only (a named pipe or a device under
// the name is refused at once). `mode` is "rb".
FILE* open_outside_file(const char* path, const char* mode);

// Opens with a C-library style function (mode "rb") and reads the stream whole, up to
// kMaxSceneFileBytes (a longer stream is an error).
class StdioSceneFiles final : public SceneFileOpener {
 public:
  using OpenFn = FILE* (*)(const char* path, const char* mode);
  explicit StdioSceneFiles(OpenFn open = &open_outside_file) : open_(open) {}
  bool open(std::string_view path, std::vector<u8>* content, std::string* error) override;

 private:
  OpenFn open_;
};

}  // namespace scene3d
