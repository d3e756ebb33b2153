// Where the build put the generated fixtures of the emulator-core tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string fixture_path(const std::string& relative) {
  const char* root = std::getenv("ZV5_TEST_DATA");
  return std::string(root ? root : "data") + "/" + relative;
}

inline std::vector<unsigned char> read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
