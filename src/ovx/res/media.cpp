/*
 * Loads resource files into a fixed table of media slots and finds the objects in them by name,
 * type or enumeration. Start-up fills the first slots with the market and platform files; later
 * files are loaded by a separate task, which takes turns with unloading through one semaphore. A
 * load picks a free slot, records the range of the file in memory and runs the section loaders,
 * after which lookups search the loaded slots in index order. Images are decoded again from the
 * file data their slot still points to. Movies opened by file name live outside the slots and are
 * tracked in a locked set of adopted objects instead.
 */
#include "ovx/res/media.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>

#include "base/guest_memory.h"
#include "base/log.h"
#include "ovx/media/player.h"
#include "ovx/res/pixels.h"
#include "ovx/res/res_private.h"
#include "ovx/res/text_draw.h"
#include "ovx/res/window.h"
#include "ovx/scene/scene.h"
#include "ovx/test_seams.h"
#include "platform/gos.h"

namespace ovx {

namespace {
// Made by res_init, or by the first call of a row when the machine did not call it; game tasks may
// make that first call together.
std::atomic<ResState*> g_state{nullptr};
std::mutex g_state_lock;

constexpr const char* kPlatformFile = "zv5.ovx";
constexpr const char* kMarketFile = "market.ovx";
constexpr const char* kStringNotFound = "String Not Found";
constexpr const char* kSystemFont = "SYSTEM";

// Section kinds in the order their objects are freed.
constexpr int kUnloadOrder[] = {kSecScenes, kSecReels, kSecBlobs, kSecMotions, kSecPositions, kSecSprites,
                                kSecMovies, kSecSounds, kSecStrings, kSecFonts, kSecImages, kSecPalettes};

// Indexed by lookup type, the number callers pass, and gives the section kind that indexes a
// slot's dictionaries. Entry 0 is the answer for no section.
constexpr int kLookupToSection[kLookupTypes + 1] = {0,          kSecImages,  kSecMovies,   kSecFonts, kSecScenes,
                                                   kSecPositions, kSecStrings, kSecSounds, kSecSprites, kSecMotions,
                                                   kSecVersion,  kSecPalettes, kSecBlobs,  kSecReels};

// Indexed by section kind, not by lookup type, so the order must follow the values of the kSec
// constants. res_object_live uses it to turn an object's tag back into its kind.
constexpr u32 kObjectTags[kSectionKinds + 1] = {0,          kTagImage,  kTagScene,  kTagPosition, kTagFont,
                                               kTagString, kTagVersion, kTagMovie, kTagMotion, kTagSound,
                                               kTagPalette, kTagSprite, kTagBlob,  kTagReel};

// Builds the upper-case key that the dictionaries are searched with. Null, empty and overlong
// names are refused rather than cut, so a long name cannot match a shorter one; on refusal neither
// out nor length is written.
bool upper_name(const char* name, char (&out)[kObjectNameSize], u32& length) {
  if (!name) return false;
  size_t n = strnlen(name, kObjectNameSize);
  if (n >= kObjectNameSize || n == 0) return false;
  for (size_t i = 0; i < n; ++i) out[i] = upper_ascii(name[i]);
  out[n] = 0;
  length = u32(n);
  return true;
}

// The market file comes only from its own service. The platform file is looked for as an ordinary
// media file first, and the primary image is used only when that finds nothing.
const u8* find_file_image(const char* name, u64& readable) {
  const ResServices s = res_services();
  readable = 0;
  if (strcasecmp(name, kMarketFile) == 0) return s.market_image ? s.market_image(&readable) : nullptr;
  const u8* p = s.find_media_file ? s.find_media_file(name, &readable) : nullptr;
  if (!p && strcasecmp(name, kPlatformFile) == 0 && s.primary_image) p = s.primary_image(&readable);
  return p;
}

}  // namespace

// Set by load_file_into_slot only while run_loaders runs, so that pict_palette can resolve a
// palette index within the file being loaded. Being thread-local, it does not affect palette
// lookups on other threads.
thread_local LoadContext* t_loading = nullptr;

// The first load avoids the lock once the state exists; its acquire pairs with the release store,
// so the caller sees a fully built ResState. The second look under the lock keeps two first
// callers from each making one.
ResState& res() {
  ResState* state = g_state.load(std::memory_order_acquire);
  if (state) return *state;
  std::lock_guard hold(g_state_lock);
  state = g_state.load(std::memory_order_relaxed);
  if (!state) {
    state = new ResState;
    g_state.store(state, std::memory_order_release);
  }
  return *state;
}

// Blocks come back zeroed, which callers rely on for fields they do not set. The size is limited
// because ovx_malloc takes a signed 32-bit count, and a request for 0 bytes still asks for 1.
void* res_alloc(size_t bytes) {
  if (bytes > size_t(INT32_MAX)) return nullptr;
  void* block = ovx_malloc(i32(std::max<size_t>(bytes, 1)));
  if (block) std::memset(block, 0, bytes);
  return block;
}
void res_free(void* block) { ovx_free(block); }

void res_panic(int line, const char* message) { gos::gos_module_panic(kModuleObject, line, message); }

// Unlike upper_name, this cuts a long name to kObjectNameSize - 1 characters and keeps its case.
void copy_name(ResObj* o, u32 tag, const std::string& name) {
  o->tag = tag;
  size_t n = std::min<size_t>(name.size(), kObjectNameSize - 1);
  std::memcpy(o->name, name.data(), n);
  o->name[n] = 0;
}

int section_of_lookup(int type) { return type >= 1 && type <= kLookupTypes ? kLookupToSection[type] : 0; }
// Inverse of section_of_lookup, for callers here that hold a section kind but must pass
// _getobjecthandle a lookup type. Gives 0 when no type maps to the kind.
int lookup_of_section(int kind) {
  for (int t = 1; t <= kLookupTypes; ++t)
    if (kLookupToSection[t] == kind) return t;
  return 0;
}

// Drops whatever an earlier start left behind, so calling it again begins with an empty state.
void res_init() {
  res_shutdown();
  res();
}

// The state stays published while its objects are freed, because any call to res() after the
// pointer is cleared would create a new state. The audit and window resets run even when there is
// no state.
void res_shutdown() {
  audit_reset();
  windows_reset();
  ResState* state = g_state.load(std::memory_order_acquire);
  if (!state) return;
  for (Slot& slot : state->slots)
    for (int kind : kUnloadOrder) unload_kind(slot, kind);
  version_reset();
  state->not_found.release();
  if (state->load_semaphore >= 0) gos::gos_sdelete(state->load_semaphore);
  std::lock_guard hold(g_state_lock);
  g_state.store(nullptr, std::memory_order_release);
  delete state;
}

// Returns the index of the lowest free slot after loading the file there, or -1 when all slots are
// taken, the file is not found or ovx_open refuses it. A failure leaves the slot free and
// current_slot unchanged.
int load_file_into_slot(const char* name) {
  ResState& s = res();
  int slot = -1;
  for (int i = 0; i < kMediaSlots; ++i) {
    if (!s.slots[size_t(i)].is_loaded()) {
      slot = i;
      break;
    }
  }
  if (slot < 0 || !name) return -1;
  u64 readable = 0;
  const u8* image = find_file_image(name, readable);
  if (!image) {
    base::debug_detail_printf("OVX: %s not found\n", name);
    return -1;
  }
  LoadContext ctx;
  ctx.slot = slot;
  std::string error;
  if (!ovx_open(image, readable, ctx.file, error)) {
    base::debug_printf("OVX: %s refused: %s\n", name, error.c_str());
    return -1;
  }
  s.current_slot = slot;
  Slot& target = s.slots[size_t(slot)];
  target.start = image;
  target.end = image + ctx.file.image.size;
  // The range is stored before the flag, so the release store publishes both together. The flag
  // must be set before the loaders run, since name lookups skip a slot that is not loaded and
  // would miss objects already placed in this one.
  target.loaded.store(true, std::memory_order_release);
  t_loading = &ctx;
  run_loaders(ctx);
  t_loading = nullptr;
  return slot;
}

// On an empty state the market file takes slot 0 and the platform file slot 1, which makes
// fixed_slots 2; with no market file the platform file takes slot 0 and the count is 1.
// _unloadmediafile refuses slots below this count.
int _loadresourcedata() {
  ResState& s = res();
  _setmarket(kNoCode);
  _setlanguage(kNoCode, 0);
  s.upload = (screen_caps() & video::CAP_UPLOAD) != 0;
  int slot = load_file_into_slot(kMarketFile);
  if (slot >= 0) s.fixed_slots = slot + 1;
  slot = load_file_into_slot(kPlatformFile);
  if (slot >= 0) s.fixed_slots = slot + 1;
  // Currency strings of the selected language.
  ensure_version();
  VersionObj* v = s.version_dict ? static_cast<VersionObj*>(dict_find(s.version_dict, "VERSION", 7)) : nullptr;
  if (v && s.language_index >= 0 && s.language_index < v->languages) {
    // Language records follow the market records in one array: with 3 markets, language index 1 is
    // record 4. A zero currency byte leaves all three currency strings as they were.
    const VersRecord& r = v->records[v->markets + s.language_index];
    if (r.text[kVersCurrencyByte] != 0) {
      s.currency[0][0] = r.text[kVersCurrencyByte];
      s.currency[1][0] = r.text[kVersMinorByte];
      s.currency[2][0] = r.text[kVersPointByte];
    }
  }
  if (s.load_semaphore < 0) s.load_semaphore = gos::gos_screate(1);
  return 0;
}

namespace {

// Body of the load task. It gives back the semaphore that _loadmediafile took, and only after the
// callback returns, so a callback must not wait for another load or unload: it would block the
// very task that has to signal. A failed load reaches the callback as 0xffffffff.
void run_load_request() {
  ResState& s = res();
  LoadRequest request = s.request;
  int slot = load_file_into_slot(request.name);
  if (request.done) request.done(u32(slot), request.user, 0, 0);
  gos::gos_signal(s.load_semaphore);
}

}  // namespace

// Returning 0 means only that the load task was started; the slot number arrives later through
// done.
int _loadmediafile(const char* name, MediaDoneCallback done, u32 user) {
  if (!name || std::strlen(name) > kMaxMediaName) return -1;
  ResState& s = res();
  if (s.load_semaphore < 0) s.load_semaphore = gos::gos_screate(1);
  // There is a single request record, so the semaphore is held from here until the task has
  // finished with it. A second caller waits instead of overwriting the name.
  if (gos::gos_wait(s.load_semaphore) != 1) return -1;
  std::snprintf(s.request.name, sizeof s.request.name, "%s", name);
  s.request.done = done;
  s.request.user = user;
  gos::gos_task_params params;
  params.stack_size = kLoadTaskStack;
  gos::gos_pid pid = gos::gos_create(run_load_request, "OvxLoad", params);
  if (pid < 0) {
    // No task exists to signal, so the semaphore is released here; otherwise the next load or
    // unload would wait forever.
    gos::gos_signal(s.load_semaphore);
    return -1;
  }
  gos::gos_resume(pid);
  return 0;
}

namespace {

// Whether a scene still shows a slot's objects (a test's report in place of the scene system's).
bool slot_in_use(int slot) {
  if (SlotUseReport report = test_seams().slot_use_report) return report(slot) != 0;
  return _checkmediainuse(slot) != 0;
}

}  // namespace

// Frees the objects of one slot and makes it available again. Returns -1, changing nothing in the
// slot, when it is fixed, out of range, not loaded or still in use.
int _unloadmediafile(i32 slot) {
  ResState& s = res();
  // The period is divided by 1000 to get milliseconds, so 16667 gives a wait of 16 + 10 = 26 ms.
  // The wait comes before the semaphore is taken and so does not hold up a load.
  ovx_sleepms(i32(_getflybackperiod() / 1000) + 10);
  if (s.load_semaphore < 0) s.load_semaphore = gos::gos_screate(1);
  gos::gos_wait(s.load_semaphore);
  // Asked only for a valid index, and under the semaphore, so no load task can be filling a slot
  // meanwhile.
  const bool in_use = slot >= 0 && slot < kMediaSlots && slot_in_use(slot);
  int result = -1;
  if (!in_use && slot >= s.fixed_slots && slot < kMediaSlots && s.slots[size_t(slot)].is_loaded()) {
    Slot& target = s.slots[size_t(slot)];
    for (int kind : kUnloadOrder) unload_kind(target, kind);
    target.loaded.store(false, std::memory_order_release);
    target.start = target.end = nullptr;
    result = 0;
  }
  gos::gos_signal(s.load_semaphore);
  return result;
}

// Case does not matter, as the key is upper-cased first. For fonts, the names in kDeviceFontNames
// all lead to the one system font. When several slots hold the same name the lowest slot wins, so
// objects of the fixed files hide later ones.
ResObj* _getobjecthandle(const char* name, i32 type) {
  char key[kObjectNameSize];
  u32 length;
  if (!upper_name(name, key, length)) return nullptr;
  if (type == kLookupFont) {
    for (const char* alias : kDeviceFontNames)
      if (std::strcmp(key, alias) == 0) {
        std::strcpy(key, kSystemFont);
        length = u32(std::strlen(kSystemFont));
      }
  }
  ResState& s = res();
  // Version objects sit in one dictionary of the whole state rather than in the slots, so they are
  // looked up apart.
  if (type == kLookupVersion) {
    ensure_version();
    return static_cast<ResObj*>(dict_find(s.version_dict, key, length));
  }
  const int kind = section_of_lookup(type);
  if (!kind) return nullptr;
  for (const Slot& slot : s.slots) {
    if (!slot.is_loaded()) continue;
    if (void* v = dict_find(slot.get(kind), key, length)) return static_cast<ResObj*>(v);
  }
  return nullptr;
}

// Enumerates objects of one type: pass -1 to begin, then each returned handle to go on, until -1
// comes back. A handle has the slot in its upper 16 bits and the dictionary position in the lower
// ones, so slot 2, position 5 is 0x20005. name_out may be null, otherwise it needs room for
// kObjectNameSize bytes.
i32 _getnextobject(i32 handle, i32 type, char* name_out) {
  const int kind = section_of_lookup(type);
  if (!kind) return -1;
  ResState& s = res();
  auto report = [&](const NameDict* d, int slot, int position) -> i32 {
    const char* name;
    u32 length;
    int next = dict_next(d, position, &name, &length);
    if (next < 0) return -1;
    if (length > kObjectNameSize - 1) return -1;
    if (name_out) {
      std::memcpy(name_out, name, length);
      name_out[length] = 0;
    }
    return i32(u32(slot) << 16 | u32(next));
  };
  if (kind == kSecVersion) {
    ensure_version();
    if (!s.version_dict) return -1;
    return report(s.version_dict, 0, handle == -1 ? -1 : (handle & 0xffff));
  }
  int slot = handle == -1 ? 0 : (handle >> 16);
  int position = handle == -1 ? -1 : (handle & 0xffff);
  // Only the slot named by the handle resumes at its position; resetting it to -1 makes each
  // following slot start from its first entry.
  for (; slot >= 0 && slot < kMediaSlots; ++slot, position = -1) {
    const NameDict* d = s.slots[size_t(slot)].is_loaded() ? s.slots[size_t(slot)].get(kind) : nullptr;
    if (!d) continue;
    i32 r = report(d, slot, position);
    if (r != -1) return r;
  }
  return -1;
}

i32 _getposition(const char* name, i32* x, i32* y, i32* third) {
  // Cleared first so that a caller who ignores the -1 for an unknown name still reads zeros.
  if (x) *x = 0;
  if (y) *y = 0;
  if (third) *third = 0;
  auto* p = reinterpret_cast<PositionObj*>(_getobjecthandle(name, lookup_of_section(kSecPositions)));
  if (!p) return -1;
  if (x) *x = p->x;
  if (y) *y = p->y;
  if (third) *third = p->third;
  return 0;
}

namespace {

// The image decoded again from its data in its slot's file, into a DC for `target`.
video::DC* decode_image(const ImageObj* image, int target) {
  ResState& s = res();
  if (!image || image->head.tag != kTagImage || image->decoder == kDecodeBox || image->slot < 0 ||
      image->slot >= kMediaSlots || !s.slots[size_t(image->slot)].is_loaded())
    return nullptr;
  const Slot& slot = s.slots[size_t(image->slot)];
  const u8* data = image->data.get();
  // The pointer must lie inside the slot's own file, because the span given to the decoder runs
  // from it to the end of that file.
  if (!data || data < slot.start || data >= slot.end) return nullptr;
  PaletteView palette;
  const PaletteObj* p = image->palette ? image->palette.get() : nullptr;
  if (p && p->count > 0 && p->colours) palette = {p->colours.get(), u32(std::min(p->count, 256))};
  // The entry's flags lie just before its kind data.
  u32 flags = 0;
  // Read only if a whole entry header fits between the file start and the data; otherwise the
  // flags stay 0. Copied bytewise, so the field needs no alignment.
  if (data - slot.start >= i64(kEntryData)) std::memcpy(&flags, data - (kEntryData - kEntryFlags), 4);
  return _loadimageDC(image->decoder, ByteSpan{data, u64(slot.end - data)}, target, p ? &palette : nullptr,
                      flags & kFlag24Bit);
}

}  // namespace

video::DC* image_memory_dc(const ImageObj* image) { return decode_image(image, kTargetSystem); }

// Selection 0 wants screen 1, 2 wants screen 2 and 3 wants both. Without a second screen, 3 falls
// back to screen 1 alone and 2 fails. The new DCs replace the stored pointers without deleting the
// old ones, so image_delete_dcs must have run first if there were any.
bool image_make_dcs(ImageObj* image) {
  const bool second = screen_dc(2) != nullptr;
  bool want1 = false, want2 = false;
  switch (image ? image->screen_selection : -1) {
    case 0: want1 = true; break;
    case 2: want2 = second; break;
    case 3: want1 = true, want2 = second; break;
    default: return false;
  }
  if (!want1 && !want2) return false;
  DC* dc1 = want1 ? decode_image(image, kTargetScreen1) : nullptr;
  DC* dc2 = want2 ? decode_image(image, kTargetScreen2) : nullptr;
  // All or nothing: if one of two decodes fails, the other DC is deleted and the image keeps its
  // previous pointers.
  if ((want1 && !dc1) || (want2 && !dc2)) {
    if (dc1) _deleteDC(dc1);
    if (dc2) _deleteDC(dc2);
    return false;
  }
  image->dc1 = dc1;
  image->dc2 = dc2;
  return true;
}

// Clearing the pointers makes a second call harmless and lets image_make_dcs start afresh.
void image_delete_dcs(ImageObj* image) {
  if (image->dc1) _deleteDC(image->dc1.get());
  if (image->dc2) _deleteDC(image->dc2.get());
  image->dc1 = nullptr;
  image->dc2 = nullptr;
}

i32 _getbasepriority(ResObj* o, i32* out) {
  if (!o || !out) return -1;
  switch (o->tag) {
    case kTagScene: *out = reinterpret_cast<SceneObj*>(o)->base_priority; return 0;
    case kTagSprite: *out = reinterpret_cast<SpriteObj*>(o)->base_priority; return 0;
    // For a position, the x value is what is reported as the priority.
    case kTagPosition: *out = reinterpret_cast<PositionObj*>(o)->x; return 0;
    default: return -1;
  }
}

// Fills r with four values. Images and fonts start at 0, 0 followed by width and height, the
// font's being those of its glyph DC; a font without one gives four zeros and still succeeds.
i32 _getobjectarea(ResObj* o, i32* r) {
  if (!o || !r) return -1;
  auto set = [&](i32 a, i32 b, i32 c, i32 d) {
    r[0] = a, r[1] = b, r[2] = c, r[3] = d;
    return 0;
  };
  switch (o->tag) {
    case kTagImage: {
      auto* i = reinterpret_cast<ImageObj*>(o);
      return set(0, 0, i->width, i->height);
    }
    case kTagMovie: {
      auto* a = reinterpret_cast<AnimObj*>(o);
      return set(a->area[0], a->area[1], a->area[2], a->area[3]);
    }
    case kTagScene: {
      auto* sc = reinterpret_cast<SceneObj*>(o);
      return set(sc->box[0], sc->box[1], sc->box[2], sc->box[3]);
    }
    case kTagFont: {
      auto* f = reinterpret_cast<FontObj*>(o);
      DC* g = f->glyphs1.get();
      return g ? set(0, 0, g->width, g->height) : set(0, 0, 0, 0);
    }
    default: return -1;
  }
}

const char* _getstring(const char* name) {
  auto* s = reinterpret_cast<StringObj*>(_getobjecthandle(name, lookup_of_section(kSecStrings)));
  if (!s) return kStringNotFound;
  return s->text.get();
}

// Returns 0 when the text holds one of the markers, including the text _getstring gives for a
// missing name. The first four markers are a written-out backslash sequence of four characters,
// not the single byte 0x9b. Thus "$5" gives 0, while plain words or null give 1.
i32 isMultiLangString(const char* text) {
  if (!text) return 1;
  for (const char* marker : {"\\x9b", "\\x9B", "\\X9b", "\\X9B", "$", kStringNotFound})
    if (std::strstr(text, marker)) return 0;
  return 1;
}

i32 _getsoundtype(ResObj* o) { return o && o->tag == kTagSound ? reinterpret_cast<SoundObj*>(o)->format : -1; }
i32 _getsoundtimelength(ResObj* o) {
  return o && o->tag == kTagSound ? reinterpret_cast<SoundObj*>(o)->duration_ms : -1;
}

const u8* _getimagedata(const char* name, i32 decoder) {
  auto* i = reinterpret_cast<ImageObj*>(_getobjecthandle(name, lookup_of_section(kSecImages)));
  return i && i->decoder == decoder ? i->data.get() : nullptr;
}

const u8* _getblob(const char* name, i32* size) {
  auto* b = reinterpret_cast<BlobObj*>(_getobjecthandle(name, lookup_of_section(kSecBlobs)));
  if (!b) return nullptr;
  if (size) *size = b->size;
  return b->data.get();
}

const u8* _getmediabase(const u8* address) {
  for (const Slot& slot : res().slots)
    if (slot.is_loaded() && address > slot.start && address < slot.end) return slot.start;
  return nullptr;
}

// The range is half open: the first byte of a file belongs to it and the end address does not. The
// outputs are written only on success.
bool res_file_image(const u8* address, const u8** start, u64* size) {
  for (const Slot& slot : res().slots)
    if (slot.is_loaded() && address >= slot.start && address < slot.end) {
      *start = slot.start;
      *size = u64(slot.end - slot.start);
      return true;
    }
  return false;
}

// Returns 0 for a wrong object or an index out of range, which a caller cannot tell from a stored
// colour of 0.
u32 _getpaletteentry(const PaletteObj* p, i32 n) {
  if (!p || p->head.tag != kTagPalette || n < 0 || n >= p->count) return 0;
  return p->colours.get()[n];
}

PaletteView palette_view(const PaletteObj* p) {
  if (!p || p->head.tag != kTagPalette) return {};
  return {p->colours.get(), u32(p->count)};
}

// An index has meaning only within the file being loaded on this thread. Outside a load, or if the
// file has no such palette, the palette named Legacy is used, and an empty view results if that is
// missing too.
PaletteView pict_palette(i32 index) {
  if (index >= 0 && t_loading) {
    auto* p = reinterpret_cast<PaletteObj*>(t_loading->object_of(kSecPalettes, index));
    if (p) return palette_view(p);
  }
  return palette_view(reinterpret_cast<PaletteObj*>(_getobjecthandle("Legacy", lookup_of_section(kSecPalettes))));
}

// Movies outside the slots, by the extension of their file.
AnimObj* _loadobject(const char* file_name) {
  // The kind is passed on as the player number, and 1 also asks for a palette file beside the
  // movie. Entries with movie false are recognised but yield no object.
  struct Extension {
    const char* text;
    bool movie;
    int kind;
  };
  static constexpr Extension kExtensions[] = {
      {".z5f", true, 1}, {".avi", true, 2}, {".mpg", true, 3}, {".jpg", false, 4}, {".png", false, 3}};
  if (!file_name) return nullptr;
  const char* dot = std::strrchr(file_name, '.');
  if (!dot) return nullptr;
  const Extension* ext = nullptr;
  for (const Extension& e : kExtensions)
    if (strcasecmp(dot, e.text) == 0) ext = &e;
  const ResServices services = res_services();
  if (!ext || !services.find_media_file) return nullptr;
  u64 size = 0;
  const u8* data = services.find_media_file(file_name, &size);
  if (!data || !ext->movie) return nullptr;
  const u8* palette = nullptr;
  if (ext->kind == 1) {
    // The palette shares the movie's name up to the last dot, so intro.z5f goes with intro.z5p.
    const std::string palette_name = std::string(file_name, size_t(dot - file_name)) + ".z5p";
    u64 palette_size = 0;
    palette = services.find_media_file(palette_name.c_str(), &palette_size);
    if (palette_size < kFlicPaletteBytes) palette = nullptr;  // the player reads 256 colours
  }
  auto* a = static_cast<AnimObj*>(res_alloc(sizeof(AnimObj)));
  if (!a) return nullptr;
  a->head.tag = kTagMovie;
  const size_t name_length = std::min<size_t>(size_t(dot - file_name), kObjectNameSize - 1);
  std::memcpy(a->head.name, file_name, name_length);
  a->player = ext->kind;
  a->data = data;
  a->size = i32(std::min<u64>(size, 0x7fffffff));
  a->colours = reinterpret_cast<const u32*>(palette);
  // Marks the movie as belonging to no slot, which is what _unloadobject checks before freeing it.
  a->slot = -1;
  if (media::anim_movie_info(a->player, data, u32(a->size), a->info) != 1) {
    res_free(a);
    return nullptr;
  }
  // The first two area values stay 0 from res_alloc, so the area begins at the origin and
  // _getobjectarea can return it as it is.
  a->area[2] = a->info[0];
  a->area[3] = a->info[1];
  // No slot dictionary holds this object, so without adoption res_object_live would not find it.
  res_adopt_object(&a->head);
  return a;
}

// Accepts only movies made by _loadobject; those of a slot go with their slot. The object leaves
// the adopted set before its memory is freed, so the set never holds a freed pointer.
i32 _unloadobject(ResObj* o) {
  if (!o || o->tag != kTagMovie || reinterpret_cast<AnimObj*>(o)->slot != -1) return -1;
  res_forget_object(o);
  o->tag = 0;
  res_free(o);
  return 0;
}

void res_adopt_object(const ResObj* o) {
  if (!o) return;
  ResState& s = res();
  std::lock_guard hold(s.adopted_lock);
  s.adopted.insert(o);
}

void res_forget_object(const ResObj* o) {
  ResState& s = res();
  std::lock_guard hold(s.adopted_lock);
  s.adopted.erase(o);
}

bool res_object_adopted(const ResObj* o) {
  ResState& s = res();
  std::lock_guard hold(s.adopted_lock);
  return s.adopted.count(o) != 0;
}

// Decides whether a pointer still names a current object. Adopted objects are settled by address
// alone; for the rest, the dictionary must return this very pointer for the object's name, as a
// match by name could be a different object.
bool res_object_live(const ResObj* o) {
  if (!o) return false;
  if (res_object_adopted(o)) return true;
  if (!std::memchr(o->name, 0, kObjectNameSize)) return false;
  const u32 length = u32(std::strlen(o->name));
  // A string can also be built outside the dictionaries, with a marker word in the 4 bytes before
  // it. The block size is checked first, so the marker is read only from a block large enough for
  // both.
  if (o->tag == kTagString) {
    const u8* block = reinterpret_cast<const u8*>(o) - 4;
    u32 csr = 0;
    if (ovx_block_size(block) >= i32(sizeof(StringObj) + 4)) {
      std::memcpy(&csr, block, 4);
      if (csr == kTagConstructed) return true;
    }
  }
  int kind = 0;
  for (int t = 1; t <= kLookupTypes && !kind; ++t) {
    const int k = section_of_lookup(t);
    if (k != kSecVersion && o->tag == kObjectTags[k]) kind = k;
  }
  ResState& s = res();
  if (o->tag == kTagVersion) return s.version_dict && dict_find(s.version_dict, o->name, length) == o;
  if (!kind) return false;
  // Goes through all loaded slots instead of stopping at the first match by name, so an object
  // hidden by a namesake in a lower slot still counts as live.
  for (const Slot& slot : s.slots)
    if (slot.is_loaded() && dict_find(slot.get(kind), o->name, length) == o) return true;
  return false;
}

int res_help_scene_count() { return res().help_scenes; }
bool res_sequencer_sounds() { return res().sequencer_sounds; }
int res_fixed_slots() { return res().fixed_slots; }
bool res_slot_loaded(int slot) { return slot >= 0 && slot < kMediaSlots && res().slots[size_t(slot)].is_loaded(); }

}  // namespace ovx
