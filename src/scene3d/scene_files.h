// Where the scene reader finds its files. The run engine fills the hook; the standard opener looks
// on disk (plain, gzip, or with ".gz" added) and then among resources held in memory.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace scene3d {

class SceneFileOpener {
 public:
  virtual ~SceneFileOpener() = default;
  // The whole content of the file at `path`, decompressed; false with *error set when it can't be
  // found or read.
  virtual bool open(std::string_view path, std::vector<u8>* content, std::string* error) = 0;
};

// The data of a resource of the given base name (the path after its last '/' or '\'), or none.
// The span must stay valid until the opener returns.
using SceneResourceLookup = std::function<std::optional<std::span<const u8>>(std::string_view base_name)>;

// In this order: `path` on disk (a gzip file is decompressed), `path` + ".gz" on disk, the
// resource named like the path, the resource named like the path + ".gz"; resources that hold gzip
// data are decompressed.
class StandardSceneFiles final : public SceneFileOpener {
 public:
  explicit StandardSceneFiles(SceneResourceLookup resources = {}) : resources_(std::move(resources)) {}
  bool open(std::string_view path, std::vector<u8>* content, std::string* error) override;

 private:
  SceneResourceLookup resources_;
};

// Content of a gzip image, or none when `data` is not one (or is damaged).
std::optional<std::vector<u8>> gunzip(std::span<const u8> data);

}  // namespace scene3d
