// A small writer of OVX resource files for tests that need hand-made or damaged files.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/types.h"

namespace restest {

struct TestEntry {
  std::string name;
  u32 format = 1;
  std::vector<i32> words;  // kind data from entry offset 48, as words
  u32 flags = 0;
  i32 link = 0;
  u32 data_size = 0;
};

inline void put32(std::vector<u8>& v, size_t at, u32 x) { std::memcpy(&v[at], &x, 4); }
inline u32 get32(const std::vector<u8>& v, size_t at) {
  u32 x;
  std::memcpy(&x, &v[at], 4);
  return x;
}

// Sections in kind order; returns the file. `entry_at` (if given) receives each entry's offset.
inline std::vector<u8> build_ovx(const std::map<int, std::vector<TestEntry>>& sections,
                                 std::map<std::pair<int, int>, size_t>* entry_at = nullptr) {
  std::vector<u8> f(100 + 4 * sections.size());
  std::memcpy(f.data(), "ZV5MF", 5);
  put32(f, 96, u32(sections.size()));
  size_t si = 0;
  for (const auto& [kind, entries] : sections) {
    const size_t section = f.size();
    put32(f, 100 + 4 * si++, u32(section));
    f.resize(f.size() + 8 + 4 * entries.size());
    put32(f, section, u32(kind));
    put32(f, section + 4, u32(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const TestEntry& e = entries[i];
      const size_t at = f.size();
      put32(f, section + 8 + 4 * i, u32(at));
      if (entry_at) (*entry_at)[{kind, int(i)}] = at;
      f.resize(at + 48 + 4 * e.words.size());
      put32(f, at, e.format);
      std::memcpy(&f[at + 4], e.name.data(), std::min<size_t>(e.name.size(), 32));
      put32(f, at + 36, e.data_size);
      put32(f, at + 40, e.flags);
      put32(f, at + 44, u32(e.link));
      for (size_t w = 0; w < e.words.size(); ++w) put32(f, at + 48 + 4 * w, u32(e.words[w]));
    }
  }
  put32(f, 8, u32(f.size()));
  return f;
}

inline TestEntry position(const std::string& name, i32 x, i32 y = 0) { return {name, 1, {x, y}}; }

}  // namespace restest
