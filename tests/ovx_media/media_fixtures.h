// Fixture files written at build time by make_fixtures.py.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/types.h"

namespace media_test {

inline std::string data_path(const std::string& name) {
  const char* dir = std::getenv("ZV5_TEST_DATA");
  return std::string(dir ? dir : ".") + "/" + name;
}

inline std::vector<u8> read_file(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fixture {
  std::string kind, name;
  int width = 0, height = 0, frames = 0;
};

inline std::vector<Fixture> fixtures(const std::string& kind) {
  std::ifstream in(data_path("manifest.txt"));
  std::vector<Fixture> all;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Fixture f;
    s >> f.kind >> f.name >> f.width >> f.height >> f.frames;
    if (f.kind == kind) all.push_back(f);
  }
  return all;
}

}  // namespace media_test
