// Fixture files written at build time by make_fixtures.py.
#pragma once

#include <cstdlib>
#include <fstream>
#include <random>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/types.h"

namespace media_test {

inline std::string data_path(const std::string& name) {
  // Test discovery lists the cases without the test environment, so the build folder is the default.
  const char* dir = std::getenv("ZV5_TEST_DATA");
  return std::string(dir ? dir : MEDIA_TEST_DATA) + "/" + name;
}

inline std::vector<u8> read_file(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fixture {
  std::string kind, name;
  int width = 0, height = 0, frames = 0;
};

inline void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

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

// A damaged copy for trial n: a truncation every third trial, else one or many flipped bits.
inline std::vector<u8> corrupt(const std::vector<u8>& clean, int trial, std::mt19937& rng) {
  std::vector<u8> bad = clean;
  if (trial % 3 == 2) {
    bad.resize(std::uniform_int_distribution<size_t>(1, bad.size() - 1)(rng));
    return bad;
  }
  const int flips = trial % 3 == 0 ? 1 : 50;
  for (int i = 0; i < flips; ++i)
    bad[std::uniform_int_distribution<size_t>(0, bad.size() - 1)(rng)] ^= u8(1u << (rng() % 8));
  return bad;
}

}  // namespace media_test
