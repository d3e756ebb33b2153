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

// Occupies the page at `address` while it lives, so a fixed reservation there fails and the heap
// fallback applies; the page is given back at the end of the test that took it, or every later
// test of the program would find its reservation taken. True when the page was free and is taken.
class OccupiedPage {
 public:
  explicit OccupiedPage(std::uint32_t address) : at_(reinterpret_cast<void*>(std::uintptr_t(address))) {
    void* p = mmap(at_, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != at_) {
      if (p != MAP_FAILED) munmap(p, 4096);
      at_ = nullptr;
    }
  }
  ~OccupiedPage() {
    if (at_) munmap(at_, 4096);
  }
  OccupiedPage(const OccupiedPage&) = delete;
  OccupiedPage& operator=(const OccupiedPage&) = delete;
  explicit operator bool() const { return at_ != nullptr; }

 private:
  void* at_;
};

inline std::vector<unsigned char> read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
