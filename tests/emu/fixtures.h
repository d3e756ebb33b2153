// Where the build put the generated fixtures of the emulator-core tests.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string fixture_path(const std::string& relative) {
  const char* root = std::getenv("ZV5_TEST_DATA");
  return std::string(root ? root : "data") + "/" + relative;
}

// Occupies the page at `address` so a fixed reservation there fails and the heap fallback applies.
// True when the page was free and is now taken.
inline bool occupy_page(std::uint32_t address) {
  void* at = reinterpret_cast<void*>(std::uintptr_t(address));
  return mmap(at, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == at;
}

inline std::vector<unsigned char> read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
