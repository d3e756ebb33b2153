#include "engine3d/handles.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace e3d {
namespace {

// handle = generation << kIndexBits | (index + 1); the generation changes at every reuse of a
// row, so a handle kept past its object's end does not name the row's next object.
constexpr u32 kIndexBits = 20;
constexpr u32 kIndexMask = (1u << kIndexBits) - 1;
constexpr u32 kGenerationMask = (1u << (32 - kIndexBits)) - 1;

struct Row {
  HandleKind kind = HandleKind::Free;
  u32 generation = 1;
  void* object = nullptr;
};

struct Table {
  std::mutex mutex;
  std::vector<Row> rows;
  std::vector<u32> free_rows;
  int live = 0;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

u32 handle_new(HandleKind kind, void* object) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  u32 index;
  if (!t.free_rows.empty()) {
    index = t.free_rows.back();
    t.free_rows.pop_back();
  } else {
    if (t.rows.size() >= kIndexMask) return 0;
    // Room in the free list for every row, made before the row, so that a free never allocates.
    if (t.free_rows.capacity() <= t.rows.size()) t.free_rows.reserve(std::max<size_t>(64, 2 * (t.rows.size() + 1)));
    index = u32(t.rows.size());
    t.rows.emplace_back();
  }
  Row& r = t.rows[index];
  r.kind = kind;
  r.object = object;
  ++t.live;
  return (r.generation << kIndexBits) | (index + 1);
}

void handle_free(u32 handle) noexcept {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const u32 index = (handle & kIndexMask) - 1;
  if (index >= t.rows.size()) return;
  Row& r = t.rows[index];
  if (r.kind == HandleKind::Free || r.generation != handle >> kIndexBits) return;
  r.kind = HandleKind::Free;
  r.object = nullptr;
  r.generation = (r.generation % kGenerationMask) + 1;  // never 0, so no handle is 0
  t.free_rows.push_back(index);  // within the room handle_new made
  --t.live;
}

void* handle_get(u32 handle, HandleKind kind) {
  if (!handle) return nullptr;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const u32 index = (handle & kIndexMask) - 1;
  if (index >= t.rows.size()) return nullptr;
  const Row& r = t.rows[index];
  return r.kind == kind && r.generation == handle >> kIndexBits ? r.object : nullptr;
}

int handle_count() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.live;
}

}  // namespace e3d
