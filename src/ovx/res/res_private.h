// State and helpers shared by the files of the resource library.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/guest_copy.h"
#include "base/types.h"
#include "ovx/res/media.h"
#include "ovx/res/name_dict.h"
#include "ovx/res/objects.h"
#include "ovx/res/ovx_file.h"
#include "ovx/res/pixels.h"
#include "ovx/res/res_services.h"

namespace ovx {

constexpr const char* kModuleObject = "v_object";
// The fonts a driver with device fonts draws itself; their lookups find "SYSTEM".
constexpr const char* kDeviceFontNames[] = {"A_BG_BK", "A_WH_BK", "A_YL_BK", "A_BK_LY"};

// Object memory: the guest heap today, the OVX heap when the video kernel provides it.
void* res_alloc(size_t bytes);  // zero-filled, null when exhausted
void res_free(void* block);

// Lookups take no lock while a load task registers a kind's dictionary: the flag and the
// dictionaries are published with release stores and read with acquire loads.
struct Slot {
  std::atomic<bool> loaded{false};
  const u8* start = nullptr;  // written before `loaded` is set
  const u8* end = nullptr;
  std::array<std::atomic<NameDict*>, kSectionKinds + 1> dict{};  // by section kind; [6] is unused

  bool is_loaded() const { return loaded.load(std::memory_order_acquire); }
  NameDict* get(int kind) const { return dict[size_t(kind)].load(std::memory_order_acquire); }
  void set(int kind, NameDict* d) { dict[size_t(kind)].store(d, std::memory_order_release); }
};

// The file being loaded into a slot, with the entry choice of each section worked out on demand.
struct LoadContext {
  OvxFile file;
  int slot = -1;
  std::array<bool, kMaxSectionKind + 1> chosen{};
  std::array<SectionChoice, kMaxSectionKind + 1> choice;
  std::vector<u32> font_strips;  // image entry indexes whose DCs the fonts make

  const SectionChoice& section(int kind);
  // The object made for the entry (kind, index) of this file, by its chosen name; null if none.
  ResObj* object_of(int kind, i32 index);
};

struct LoadRequest {
  char name[kMaxMediaName + 1] = {};
  MediaDoneCallback done = nullptr;
  u32 user = 0;
};

struct ResState {
  std::array<Slot, kMediaSlots> slots;
  int fixed_slots = 0;
  int current_slot = -1;
  int load_semaphore = -1;
  bool upload = false;
  bool sequencer_sounds = false;
  int help_scenes = 0;
  LoadRequest request;
  std::mutex adopted_lock;
  std::unordered_set<const ResObj*> adopted;  // objects outside the slots the game holds
  // Video memory the image loads took (the driver's counter) and what their pixels alone need.
  u64 video_used = 0;
  u64 video_guessed = 0;
  // The difference, published as "WastedVideoMem1" at the first load that counts.
  i32 video_wasted = 0;
  bool wasted_published = false;
  // Market and language.
  u32 market = 0;
  u32 language = 0;
  i32 language_index = 0;
  std::mutex version_lock;  // the version block is read once, by whichever task asks first
  NameDict* version_dict = nullptr;
  std::vector<void*> version_objects;
  bool version_read = false;
  char currency[3][2] = {{'$', 0}, {char(0xa2), 0}, {'.', 0}};
  // The text of a string the library lacks as the game was handed it.
  guest::RunCopy not_found;
};
ResState& res();

// Screen 1's free video memory as its driver counts it (0 without a counter).
u32 free_video_memory();
// Counts a screen-1 surface made since the counter read `before`: what the driver lost, and what
// `width` x `height` pixels of `bits` bits alone would need.
void account_video_memory(u32 before, i32 width, i32 height, int bits);

// The load running on this thread (its palettes are the ones an image's palette index means).
extern thread_local LoadContext* t_loading;

// The palette of an 8-bit PICT: section 10 entry `index` of the file being loaded, else "Legacy".
PaletteView pict_palette(i32 index);
PaletteView palette_view(const PaletteObj* palette);

// Runs the loaders of every kind over the file of `ctx` into its slot.
void run_loaders(LoadContext& ctx);
// Frees the objects of one kind of a slot and its dictionary.
void unload_kind(Slot& slot, int kind);
void free_object(int kind, ResObj* object);

// Fonts of a file: the glyph strips (before images) and the fonts (after them).
void collect_font_strips(LoadContext& ctx);
ResObj* build_font(LoadContext& ctx, const ChosenEntry& entry);
void free_font(FontObj* font);

// Reads the version block when none was read yet.
void ensure_version();
void version_reset();

void res_panic(int line, const char* message);
// Empties the audit grid and homes the console (the audit font may belong to an unloaded slot).
void audit_reset();
void copy_name(ResObj* object, u32 tag, const std::string& name);

}  // namespace ovx
