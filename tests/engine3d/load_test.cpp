// Scene and object loads through the "3d.api" table with the engine's own reader, in both file forms
// and gzip-packed: a load that fails (no such file, or any one allocation of the load failing as
// when memory runs out) is a null scene or object and leaves the world as it found it; files whose
// array counts repeat cannot make a load allocate more than a fixed multiple of their size. This
// program replaces operator new to count the test thread's allocations and to fail one of them on
// request.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "base/guest_memory.h"
#include "base/log.h"
#include "engine3d/camera.h"
#include "engine3d/fx_comet.h"
#include "engine3d/handles.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"
#include "engine_video.h"
#include "odd_files.h"
#include "scene3d/scene_files.h"

namespace {

// The test thread's allocations: counted while `counting`, and the one numbered `fail_at` (from 1
// after arming) fails with std::bad_alloc; the others go on as usual. With a `limit`, every one that
// would take the bytes counted past it fails, as when the address space runs out.
struct AllocationHook {
  bool counting = false;
  size_t bytes = 0;
  long fail_at = 0;  // 0: none fails
  long seen = 0;
  bool failed = false;
  size_t limit = 0;  // 0: none
};
thread_local AllocationHook t_hook;

}  // namespace

void* operator new(std::size_t n) {
  AllocationHook& h = t_hook;
  if (h.counting) {
    if (h.limit && n > h.limit - std::min(h.limit, h.bytes)) {
      h.failed = true;
      throw std::bad_alloc();
    }
    h.bytes += n;
    if (++h.seen == h.fail_at) {
      h.failed = true;
      throw std::bad_alloc();
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow form is counted and failed the same way, with a null result.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace e3d;
using namespace e3d_test;

std::string scenes_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/load_scenes/"; }

// Everything of the world a load may touch besides the scene it makes.
struct WorldState {
  std::vector<i32> counts;
  Camera* camera;
  std::vector<i32> numbers;
  std::vector<float> ambient;
  bool operator==(const WorldState&) const = default;
};
WorldState world_state() {
  World3D& w = world();
  WorldState s;
  for (const PtrList* list : {&w.scenes, &w.meshes, &w.textures, &w.lights, &w.lens_flares, &w.materials, &w.cameras,
                              &w.effectors, &w.reflections, &w.shadows})
    s.counts.push_back(list->Count());
  s.counts.push_back(handle_count());
  s.camera = w.camera;
  s.numbers = {w.next_scene_id, w.current_scene_index, w.current_scene_id, w.end_frame, w.fps, w.tpf, w.local_coordinates};
  s.ambient.assign(w.ambient, w.ambient + 4);
  return s;
}
std::string describe(const WorldState& s) {
  std::ostringstream o;
  o << "lists";
  for (i32 c : s.counts) o << " " << c;
  o << " camera " << s.camera << " numbers";
  for (i32 n : s.numbers) o << " " << n;
  return o.str();
}

// The engine's reader, with the test thread's allocations counted (and one failed) from the start
// of the read until the test ends the load's slot call.
long g_fail_at = 0;
size_t g_limit = 0;
Node* hooked_reader(const char* path, Scene3D* scene) {
  t_hook = AllocationHook{.counting = true, .fail_at = g_fail_at, .limit = g_limit};
  return ase_scene_reader(path, scene);
}
Deformer* hooked_object_reader(const char* path) {
  t_hook = AllocationHook{.counting = true, .fail_at = g_fail_at, .limit = g_limit};
  return ase_object_reader(path);
}

class Loads : public EngineVideo {
 protected:
  void SetUp() override {
    EngineVideo::SetUp();
    if (HasFatalFailure()) return;
    world().reader = hooked_reader;
    world().object_reader = hooked_object_reader;
    ASSERT_EQ(slot(0).r0, 1u);
  }
  void TearDown() override {
    EngineVideo::TearDown();
    world().object_reader = nullptr;
  }
  // Slot 7, 49 (both screens' mask) or 40 with a file of the scene folder; the hook is off after.
  u32 load(int which, const std::string& name, long fail_at = 0) {
    g_fail_at = fail_at;
    const u32 path = text((scenes_dir() + name).c_str());
    const u32 loaded = which == 49 ? slot(49, {path, 3}).r0 : slot(which, {path}).r0;
    t_hook.counting = false;
    return loaded;
  }
};

// Slot 40 reads the scene as one object: its result is the skin deformer the file's skin keys
// made, or null.
TEST_F(Loads, AFailedLoadIsNullAndLeavesTheWorldAsItWas) {
  for (const char* file : {"scene.ase", "scene.bas", "packed.ase"}) {
    for (int which : {7, 49, 40}) {
      SCOPED_TRACE(std::string(file) + " slot " + std::to_string(which));
      // A scene the world already holds, with its camera current.
      const u32 first = load(which == 40 ? 7 : which, file);
      ASSERT_NE(first, 0u);
      ASSERT_EQ(slot(12, {first}).r0, 1u);
      const WorldState before = world_state();
      EXPECT_EQ(load(which, "missing.ase"), 0u) << "no such file";
      EXPECT_EQ(world_state(), before) << "after a missing file: " << describe(world_state()) << "; before "
                                       << describe(before);
      // Every allocation of the load in turn is the one that fails, until the load needs no more.
      long failures = 0;
      for (long k = 1;; ++k) {
        const u32 loaded = load(which, file, k);
        if (!t_hook.failed) {
          EXPECT_NE(loaded, 0u) << "the load with no failed allocation";
          if (which != 40) {
            EXPECT_EQ(slot(8, {loaded}).r0, 1u);
          }
          break;
        }
        ++failures;
        EXPECT_EQ(loaded, 0u) << "allocation " << k << " failed";
        const WorldState after = world_state();
        EXPECT_EQ(after, before) << "allocation " << k << " failed: " << describe(after) << "; before " << describe(before);
        if (loaded != 0 || after != before) break;
      }
      EXPECT_GT(failures, 100) << "allocations of a whole load";
      EXPECT_EQ(slot(8, {first}).r0, 1u);
    }
  }
}

// A file's materials are numbered after those of the files loaded before it in the run, so that
// meshes of two files never find each other's materials; the next run numbers its first file's
// materials from 0, as the first run did.
TEST_F(Loads, EachRunNumbersItsFilesMaterialsAsTheFirstRunDid) {
  auto red_numbers = [] {
    std::vector<i32> ids;
    const PtrList& list = world().materials;
    for (i32 i = 0; i < list.Count(); ++i)
      if (std::string(list.Get<Material>(i)->name) == "Red") ids.push_back(list.Get<Material>(i)->id);
    return ids;
  };
  ASSERT_NE(load(7, "scene.ase"), 0u);
  ASSERT_NE(load(7, "scene.bas"), 0u);
  const std::vector<i32> first_run = red_numbers();
  ASSERT_EQ(first_run.size(), 2u);
  EXPECT_EQ(first_run[1], first_run[0] + 1) << "the second file's material follows the first's";
  // The run ends as the machine's stop ends it, and the next one starts the engine again.
  engine3d_stop();
  world_run_record().renew();
  world().reader = hooked_reader;
  world().object_reader = hooked_object_reader;
  ASSERT_EQ(slot(0).r0, 1u);
  ASSERT_NE(load(7, "scene.ase"), 0u);
  EXPECT_EQ(red_numbers(), std::vector<i32>{0});
}

// The engine's open of a scene file with each allocation of the open failing in turn, as a plain
// file and packed by Python's gzip module: the open fails, or gives the scene's text; never the
// packed file's compressed bytes.
TEST(GzipOpen, AnOpenThatRunsOutOfMemoryFailsRatherThanGiveCompressedBytes) {
  auto contents = [](FILE* f) {
    std::string out;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) out.append(block, n);
    std::fclose(f);
    return out;
  };
  std::ifstream scene(scenes_dir() + "scene.ase", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(scene)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  for (const char* name : {"scene.ase", "packed.ase"}) {
    SCOPED_TRACE(name);
    for (long k = 1;; ++k) {
      t_hook = AllocationHook{.counting = true, .fail_at = k};
      FILE* f = nullptr;
      try {
        f = runengine_OpenFile((scenes_dir() + name).c_str(), "rb");
      } catch (const std::bad_alloc&) {
      }
      t_hook.counting = false;
      if (f) {
        const std::string got = contents(f);
        EXPECT_TRUE(got == text) << "allocation " << k << (t_hook.failed ? " failed" : " (none failed)") << ": "
                                 << (got.starts_with("\x1f\x8b") ? "the compressed bytes" : "other text");
      }
      if (!t_hook.failed) {
        EXPECT_NE(f, nullptr) << "the open with no failed allocation";
        break;
      }
    }
  }
}

// A named pipe, a link to /dev/zero or a folder where the game names a scene file or a picture, or
// where its packed form would be (NAME.gz): the engine's file hook and the scene reader refuse it at
// once, where an open would wait for a writer for ever or read a stream that never ends.
TEST(OutsideFiles, OnlyARegularFileIsOpenedForTheEngine) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "engine_odd_files";
  for (const odd_files::Row& row : odd_files::kRows) {
    if (row.kind == odd_files::Kind::kSparse) continue;  // a regular file: its readers bound what they take
    for (const char* odd_name : {"odd.ase", "odd.ase.gz"}) {
      SCOPED_TRACE(std::string(row.name) + " as " + odd_name);
      fs::remove_all(dir);
      fs::create_directories(dir);
      const fs::path odd = dir / odd_name;
      odd_files::make(odd, row.kind);
      const std::string path = (dir / "odd.ase").string();
      FILE* hooked = nullptr;
      bool read = true;
      std::string error;
      ASSERT_TRUE(odd_files::returns_within(5, odd, [&] {
        hooked = runengine_OpenFile(path.c_str(), "rb");
        std::vector<u8> content;
        read = scene3d::StdioSceneFiles().open(path, &content, &error);
      })) << "an open waited on what stands under the name";
      EXPECT_EQ(hooked, nullptr) << "the engine's file hook opened it";
      if (hooked) std::fclose(hooked);
      EXPECT_FALSE(read) << "the scene reader read it";
    }
  }
  fs::remove_all(dir);
}

// A packed scene file that unpacks to more than a scene file may hold (64 MiB and a byte, packed
// here by zlib) or a plain file as long, and a packed scene whose temporary copy cannot be written (the process may write
// no file longer than 4 KB meanwhile): neither loads, in place of the memory and disk the first
// names or of a scene cut off.
TEST_F(Loads, APackedSceneTooLongToUnpackOrWhoseCopyCannotBeWrittenDoesNotLoad) {
  const std::string too_long = ::testing::TempDir() + "unpacks_too_long.ase";
  {
    gzFile gz = gzopen(too_long.c_str(), "wb1");
    ASSERT_NE(gz, nullptr);
    const std::string header = "*3DSMAX_ASCIIEXPORT\t200\n";
    gzwrite(gz, header.data(), unsigned(header.size()));
    const std::vector<char> spaces(1 << 20, ' ');
    for (size_t left = (size_t(64) << 20) + 1 - header.size(); left > 0;) {
      const size_t n = std::min(left, spaces.size());
      ASSERT_EQ(gzwrite(gz, spaces.data(), unsigned(n)), int(n));
      left -= n;
    }
    ASSERT_EQ(gzclose(gz), Z_OK);
  }
  // The same length unpacked, as a sparse file: its header, then zeros.
  const std::string too_long_plain = ::testing::TempDir() + "too_long_plain.ase";
  {
    std::ofstream(too_long_plain) << "*3DSMAX_ASCIIEXPORT\t200\n";
    ASSERT_EQ(truncate(too_long_plain.c_str(), (off_t(64) << 20) + 1), 0);
  }
  struct Row {
    const char* name;
    std::string path;
    rlim_t file_size_limit;  // RLIM_INFINITY: as the process has it
  };
  const Row rows[] = {
      {"unpacks to more than a scene file may hold", too_long, RLIM_INFINITY},
      {"a plain file longer than a scene file may hold", too_long_plain, RLIM_INFINITY},
      {"a temporary copy that cannot be written", scenes_dir() + "packed.ase", 4096},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*sigxfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    if (row.file_size_limit != RLIM_INFINITY) {
      rlimit limit = before;
      limit.rlim_cur = row.file_size_limit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    g_fail_at = 0;
    const u32 scene = slot(7, {text(row.path.c_str())}).r0;
    t_hook.counting = false;
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, sigxfsz);
    EXPECT_EQ(scene, 0u) << "the load is null";
    if (scene) slot(8, {scene});
  }
  EXPECT_NE(load(7, "packed.ase"), 0u) << "the packed scene loads once its copy can be written";
  std::remove(too_long.c_str());
  std::remove(too_long_plain.c_str());
}

// Each file is about 4 KB; its counts each ask for fewer entries than the bytes that follow them,
// and together for hundreds of thousands. The files of objects that allocate more than their text
// (flames at their largest counts, cameras and lights with their markers, a comet's copies with
// their user data in the game's heap) are held to the same multiple, the scene's first update (the
// effects' set-up) included, in the host's memory and in the game's heap, which has room left for
// the game's next large blocks. Large files, written here, take no more than a fixed amount of memory
// and leave the game its next large blocks: lights without names packed by zlib (4 MiB of them, and
// 64 MiB while allocations past a limit fail, as when the address space runs out), and 5 MiB of a
// comet's paths keys whose copies carry user data. Under the limit the load ends null or cut short,
// never in an abort.
TEST_F(Loads, RepeatedCountsAllocateNoMoreThanAFixedMultipleOfTheFileSize) {
  constexpr size_t kBytesPerFileByte = 1024;
  constexpr size_t kGameBlock = 1 << 20;
  constexpr size_t kGameBlocks = 64;
  constexpr size_t kLimit = size_t(160) << 20;
  constexpr size_t kMostBytes = size_t(512) << 20;  // a large file's at most, its own text included
  struct Row {
    std::string path;
    size_t size;     // unpacked
    size_t limit;    // 0: none
    bool large;      // written here: a null scene passes
    size_t per_byte = 0;  // host bytes the load may allocate per byte of the file; 0: the usual multiple
  };
  std::vector<Row> rows;
  std::ifstream list(scenes_dir() + "sizes.txt");
  std::string name, form;
  size_t size;
  while (list >> name >> form >> size)
    if (name != "scene") rows.push_back({scenes_dir() + name + form, size, 0, false});
  EXPECT_EQ(rows.size(), 22u);
  auto write_large = [&](const std::string& path, bool packed, const std::string& head, const std::string& each,
                         size_t target, std::initializer_list<size_t> limits, size_t per_byte = 0) {
    gzFile gz = packed ? gzopen(path.c_str(), "wb1") : nullptr;
    FILE* plain = packed ? nullptr : std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(gz || plain);
    std::string block = head;
    size_t written = 0;
    auto flush = [&] {
      if (gz) {
        ASSERT_EQ(gzwrite(gz, block.data(), unsigned(block.size())), int(block.size()));
      } else {
        ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), plain), block.size());
      }
      written += block.size();
      block.clear();
    };
    while (written + block.size() + each.size() <= target) {
      block += each;
      if (block.size() >= (1 << 20)) flush();
    }
    flush();
    if (gz) {
      ASSERT_EQ(gzclose(gz), Z_OK);
    } else {
      std::fclose(plain);
    }
    for (size_t limit : limits) rows.push_back({path, written, limit, true, per_byte});
  };
  for (const size_t megabytes : {4, 64})
    write_large(::testing::TempDir() + "lights_" + std::to_string(megabytes) + ".ase", true, "*3DSMAX_ASCIIEXPORT\t200\n",
                "*LIGHTOBJECT {\n}\n", megabytes << 20, {megabytes == 4 ? 0 : kLimit});
  {
    std::string comet = "*COMET {\n*NODE_NAME \"Comet\"\n";
    for (int i = 0; i < 200; ++i) comet += "*USERDATA U" + std::to_string(i) + "=" + std::string(240, 'u') + "\n";
    std::string paths = "*COMET_PATHS 256";
    for (int i = 0; i < 256; ++i) paths += " p";
    write_large(::testing::TempDir() + "comet_copies.ase", false, comet, paths + "\n", size_t(5) << 20, {0});
    // Copies whose one short line of user data costs the game's heap little: the host's memory
    // bounds them, and what each takes (its particles, its list of user data) is charged to the
    // load's budget, so the load takes at most about the budget (256 bytes a byte of the file).
    write_large(::testing::TempDir() + "comet_copies_of_little_user_data.ase", false,
                "*COMET {\n*NODE_NAME \"Comet\"\n*USERDATA U\n", paths + "\n", size_t(512) << 10, {0}, 2 * 256);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const size_t guest_before = guest::heap_bytes_in_use();
    g_fail_at = 0;
    g_limit = row.limit;
    const u32 scene = slot(7, {text(row.path.c_str())}).r0;
    if (scene) {
      EXPECT_EQ(slot(12, {scene}).r0, 1u);
      runengine_UpdateWorld(0.1f);
    }
    t_hook.counting = false;
    g_limit = 0;
    const size_t bytes = t_hook.bytes;
    const size_t guest_bytes = guest::heap_bytes_in_use() - guest_before;
    RecordProperty(row.path, std::to_string(bytes) + " " + std::to_string(guest_bytes));
    if (!row.large) {
      EXPECT_NE(scene, 0u) << "the file loads";
    }
    EXPECT_LE(bytes, (row.per_byte ? row.per_byte : kBytesPerFileByte) * row.size)
        << "bytes allocated by the load of a file of " << row.size;
    EXPECT_LE(bytes, kMostBytes) << "bytes allocated by the load of a file of " << row.size;
    EXPECT_LE(guest_bytes, kBytesPerFileByte * row.size) << "game heap bytes taken by the load of a file of " << row.size;
    // Not one block only: a freed block of its size may stand ready when the heap's room is gone.
    std::vector<void*> blocks;
    while (blocks.size() < kGameBlocks)
      if (void* block = guest::heap_alloc(kGameBlock)) blocks.push_back(block);
      else break;
    EXPECT_EQ(blocks.size(), kGameBlocks) << "the game's next blocks of 1 MiB after the load";
    for (void* block : blocks) guest::heap_free(block);
    if (scene) {
      EXPECT_EQ(slot(8, {scene}).r0, 1u);
    }
  }
  for (const Row& row : rows)
    if (row.large) std::remove(row.path.c_str());
}

// Files whose objects spend the load's budget (lights with their markers, or a comet's copies with
// their user data), at the top level and inside a group, then a cheap node "Tail" and the scene's
// last frame: every object of the spending kind is in the scene or counted in the one warning line
// the load gives, and what follows the objects left out is read as written (the node in its
// group, the frame).
TEST_F(Loads, AnObjectPastTheBudgetIsLeftOutAloneAndCounted) {
  std::ifstream list(scenes_dir() + "left_out.txt");
  std::string name;
  int written;
  int files = 0;
  while (list >> name >> written) {
    SCOPED_TRACE(name);
    ++files;
    std::vector<std::string> warnings;
    base::LogSink sink = base::set_log_sink([&](std::string_view text) {
      if (text.find("left out") != std::string_view::npos) warnings.emplace_back(text);
    });
    const u32 scene = load(7, name);
    base::set_log_sink(sink);
    ASSERT_NE(scene, 0u);
    const Scene3D* sc = world().scenes.Get<Scene3D>(world().scenes.Count() - 1);
    EXPECT_EQ(sc->last_frame, 77) << "the frame as written";
    struct Made {
      bool lights;
      int count = 0;
    } made{name.find("lights") != std::string::npos};
    sc->root->Walk(
        [](Node* n, void* out) {
          Made& m = *static_cast<Made*>(out);
          if (m.lights ? dynamic_cast<Light*>(n) != nullptr : dynamic_cast<fxComet*>(n) != nullptr) ++m.count;
          return i32(1);
        },
        &made);
    const Node* tail = sc->root->FindByName("Tail");
    ASSERT_NE(tail, nullptr) << "the node after the objects left out";
    if (name.find("in_group") != std::string::npos) {
      ASSERT_NE(tail->Parent(), nullptr);
      EXPECT_STREQ(tail->Parent()->Name(), "Group") << "the node stays in its group";
    }
    ASSERT_EQ(warnings.size(), 1u) << "one warning line";
    const size_t at = warnings[0].find(" objects left out");
    ASSERT_NE(at, std::string::npos) << warnings[0];
    size_t from = at;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(warnings[0][from - 1]))) --from;
    const int left_out = std::atoi(warnings[0].substr(from, at - from).c_str());
    EXPECT_GT(left_out, 0) << warnings[0];
    EXPECT_EQ(made.count + left_out, written) << made.count << " made; " << warnings[0];
    EXPECT_EQ(slot(8, {scene}).r0, 1u);
  }
  EXPECT_EQ(files, 8);
}

// What a load's unwinding frees when memory has run out: nodes (more than the process has held at
// once, so that their handles' free list must grow) and game heap blocks of a size nothing else
// uses. With every allocation failing, each free still succeeds and gives back what it held.
TEST(FreesWhileMemoryRunsOut, HandlesAndGameBlocksAreFreedWithoutAllocating) {
  constexpr int kNodes = 100000;
  constexpr int kBlocks = 8;
  constexpr size_t kBlockBytes = size_t(5) << 20;
  const int handles_before = handle_count();
  const size_t guest_before = guest::heap_bytes_in_use();
  std::vector<Node*> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back(new Node);
  std::vector<void*> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    blocks.push_back(guest::heap_alloc(kBlockBytes));
    ASSERT_NE(blocks.back(), nullptr);
  }
  t_hook = AllocationHook{.counting = true, .limit = 1};
  bool threw = false;
  try {
    for (Node* n : nodes) n->Release();
    for (void* b : blocks) EXPECT_TRUE(guest::heap_free(b));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  t_hook.counting = false;
  EXPECT_FALSE(threw) << "a free allocated";
  EXPECT_EQ(handle_count(), handles_before);
  EXPECT_EQ(guest::heap_bytes_in_use(), guest_before);
}

// A comet whose paths key names three paths is three comets, one on each path, in the order named.
TEST_F(Loads, EachNameOfACometsPathsIsAComet) {
  const u32 scene = load(7, "three_comets.ase");
  ASSERT_NE(scene, 0u);
  std::vector<std::string> paths;
  world().scenes.Get<Scene3D>(world().scenes.Count() - 1)->root->Walk(
      [](Node* n, void* out) {
        if (auto* comet = dynamic_cast<fxComet*>(n)) static_cast<std::vector<std::string>*>(out)->push_back(comet->path_name);
        return i32(1);
      },
      &paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"PathA", "PathB", "PathC"}));
  EXPECT_EQ(slot(8, {scene}).r0, 1u);
}

}  // namespace
