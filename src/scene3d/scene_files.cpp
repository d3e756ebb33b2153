#include "scene3d/scene_files.h"

#include <cstdio>
#include <memory>

#include "ovx/res/gzstream.h"

namespace scene3d {
namespace {

bool read_disk_file(const std::string& path, std::vector<u8>* content) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  content->clear();
  u8 block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f.get())) > 0) content->insert(content->end(), block, block + n);
  return !std::ferror(f.get());
}

void unwrap_gzip(std::vector<u8>* content) {
  if (std::optional<std::vector<u8>> plain = gunzip(*content)) *content = std::move(*plain);
}

std::string_view base_name(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::optional<std::vector<u8>> gunzip(std::span<const u8> data) {
  ovx::GzStream* s = ovx::gzstream_openmem(data.data(), data.size());
  if (!s) return std::nullopt;
  std::vector<u8> out;
  u8 block[65536];
  long n;
  while ((n = ovx::gzstream_read(s, block, sizeof block)) > 0) out.insert(out.end(), block, block + n);
  ovx::gzstream_close(s);
  return out;
}

bool StandardSceneFiles::open(std::string_view path, std::vector<u8>* content, std::string* error) {
  const std::string name(path);
  for (const std::string& candidate : {name, name + ".gz"}) {
    if (read_disk_file(candidate, content)) {
      unwrap_gzip(content);
      return true;
    }
  }
  if (resources_) {
    for (const std::string& candidate : {std::string(base_name(path)), std::string(base_name(path)) + ".gz"}) {
      if (std::optional<std::span<const u8>> blob = resources_(candidate)) {
        content->assign(blob->begin(), blob->end());
        unwrap_gzip(content);
        return true;
      }
    }
  }
  if (error) *error = "no such file on disk or among the resources";
  return false;
}

}  // namespace scene3d
