// The loaders of each section kind: objects from the chosen entries, one dictionary per kind and
// slot, and the references between entries resolved to objects.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>

#include "base/log.h"
#include "ovx/kernel/perf.h"
#include "ovx/media/image_glue.h"
#include "ovx/media/player.h"
#include "platform/gos.h"
#include "ovx/res/pict.h"
#include "ovx/res/res_private.h"

namespace ovx {

// Chooses a kind's entries on the first request and keeps the answer, so the builders, the link
// passes and object_of all work from the same choice for the whole load. The market and language
// are read from the shared state at that first request; changing them later does not alter a
// choice already made.
const SectionChoice& LoadContext::section(int kind) {
  if (!chosen[size_t(kind)]) {
    const ResState& s = res();
    choice[size_t(kind)] = choose_entries(file, kind, s.market, s.language);
    chosen[size_t(kind)] = true;
  }
  return choice[size_t(kind)];
}

// Turns a reference as the file stores it, a section kind and an entry index, into an object: the
// index gives a name, and the name is looked up in the slot's dictionary for that kind. It
// therefore finds objects of kinds whose dictionary is already in the slot, which is why
// run_loaders keeps its order. A negative index, one past the names or an unnamed entry gives
// null, and indexes that share a name give the same object.
ResObj* LoadContext::object_of(int kind, i32 index) {
  if (kind < 1 || kind > kSectionKinds || kind == kSecVersion || index < 0) return nullptr;
  const SectionChoice& c = section(kind);
  if (u32(index) >= c.names.size() || c.names[size_t(index)].empty()) return nullptr;
  const NameDict* d = res().slots[size_t(slot)].get(kind);
  const std::string& name = c.names[size_t(index)];
  return static_cast<ResObj*>(dict_find(d, name.data(), u32(name.size())));
}

namespace {

// Reads the i32 at `offset` of an entry; the entry spans to the end of the file.
i32 word(const ChosenEntry& e, u64 offset) { return e.entry.i32_at(offset).value_or(0); }
// Builders ask this before trusting word(), which answers 0 for a word outside the file and so
// cannot tell a missing word from a stored zero. A length of 0 asks whether the entry reaches
// `offset` at all.
bool has(const ChosenEntry& e, u64 offset, u64 length) { return e.entry.has(offset, length); }
i32 format_of(const ChosenEntry& e) { return word(e, kEntryFormat); }
u32 flags_of(const ChosenEntry& e) { return u32(word(e, kEntryFlags)); }

void warn_entry(int kind, const ChosenEntry& e, const char* what) {
  base::debug_printf("OVX: %s (section %d, entry %u): %s; skipped\n", e.name.c_str(), kind, e.index, what);
}

// An object with `extra` bytes of arrays after it, zeroed.
template <class T>
T* make(const ChosenEntry& e, u32 tag, u64 extra = 0) {
  // Bounds the size before it is narrowed to size_t and added to the object's own. Callers treat
  // the null as running out of memory, so an oversized array ends the loading of its kind.
  if (extra > (u64(1) << 31)) return nullptr;
  auto* o = static_cast<T*>(res_alloc(sizeof(T) + size_t(extra)));
  if (o) copy_name(reinterpret_cast<ResObj*>(o), tag, e.name);
  return o;
}
// The arrays share the object's allocation and start right behind it, so freeing the object frees
// them too; they must not be freed on their own.
template <class T>
T* after(void* object, size_t object_size) {
  return reinterpret_cast<T*>(static_cast<u8*>(object) + object_size);
}

// Sprite and scene priority words: priority in the low half (0xffff = -1), zoom in the high half.
i32 priority_of(u32 w) { return (w & 0xffff) == 0xffff ? -1 : i32(w & 0xffff); }
// A high half of 1 to 0xfffe is the zoom; 0 and 0xffff mean none was given and yield 10000. For
// example 0x13880005 is priority 5 with zoom 5000, while 0xffffffff is priority -1 with zoom
// 10000.
i32 zoom_of(u32 w) { return w >= 0x10000 && w <= 0xfffeffff ? i32(w >> 16) : 10000; }

// Frees the objects a dictionary holds but not the dictionary, which the caller still has to pass
// to dict_free. The position -1 both starts the walk and marks its end.
void free_dict_objects(NameDict* d, int kind) {
  for (int p = -1;;) {
    void* v = nullptr;
    p = dict_next(d, p, nullptr, nullptr, &v);
    if (p == -1) break;
    free_object(kind, static_cast<ResObj*>(v));
  }
}

using Builder = std::function<ResObj*(LoadContext&, const ChosenEntry&)>;

// The common frame: a dictionary of the chosen entries' objects, kept for the slot when it builds.
// Returns false when no dictionary was kept.
bool load_kind(LoadContext& ctx, int kind, const Builder& build, const char* nomem = nullptr,
               const char* build_failure = nullptr) {
  ResState& s = res();
  Slot& slot = s.slots[size_t(ctx.slot)];
  // The slot's previous objects of this kind go first, before any of the checks below, so a load
  // that fails or finds no such section leaves the slot without the kind rather than with the old
  // one.
  unload_kind(slot, kind);
  if (!screen_dc(1)) return false;
  if (!ctx.file.has_section(kind)) return false;
  const SectionChoice& choice = ctx.section(kind);
  if (choice.chosen.empty()) return false;
  // The capacity is capped at kDictMaxEntries even when more entries were chosen; an object that
  // dict_add does not accept is freed in the loop.
  NameDict* d = dict_create(int(std::min<size_t>(choice.chosen.size(), kDictMaxEntries)));
  if (!d) return false;
  int inserted = 0;
  for (const ChosenEntry& e : choice.chosen) {
    ResObj* o = build(ctx, e);
    // Null means that this one entry is skipped; the -1 sentinel tested next ends the whole kind.
    if (!o) continue;
    if (o == reinterpret_cast<ResObj*>(-1)) {  // out of memory: stop here, keep what was made
      if (nomem) res_panic(__LINE__, nomem);
      break;
    }
    // The key is the name stored in the object, not the entry's, so a change made by the builder
    // (see build_blob) counts. strnlen is used because a name that fills its field may have no
    // terminator.
    int r = dict_add(d, o->name, u32(strnlen(o->name, kObjectNameSize)), o);
    // On a duplicate the object added first stays. The refused one is in no dictionary, so it has
    // to be freed here.
    if (r != kDictOk) {
      if (r == kDictDuplicate) warn_entry(kind, e, "a second object of the same name");
      free_object(kind, o);
      continue;
    }
    ++inserted;
  }
  // The dictionary reaches the slot only when complete, so a builder cannot look up entries of its
  // own kind. References within a kind, such as image links and scene links, need a pass after
  // load_kind returns.
  if (inserted > 0 && dict_build(d) == kDictOk) {
    slot.set(kind, d);
    return true;
  }
  // The message is for a dictionary that had objects and would not build; one that stayed empty is
  // dropped quietly. Either way the objects are freed before the dictionary that lists them.
  if (inserted > 0 && build_failure) res_panic(__LINE__, build_failure);
  free_dict_objects(d, kind);
  dict_free(d);
  return false;
}

// Distinct from null so that load_kind can tell running out of memory, which stops the kind, from
// an unusable entry, which is passed over. It must not be dereferenced or freed.
ResObj* const kNoMemory = reinterpret_cast<ResObj*>(-1);

// ---- Palettes ----

constexpr u32 kPaltTag = fourcc("PALT");

// Layout: the colour count is at byte 52 and the colours follow from byte 56, four bytes each. A
// count of 256 thus needs bytes 56 to 1079 inside the file; the product is taken in 64 bits so
// that a huge count cannot wrap past the check.
ResObj* build_palette(LoadContext&, const ChosenEntry& e) {
  if (format_of(e) != 1 || e.entry.u32_at(kEntryData) != kPaltTag) return nullptr;
  auto count = e.entry.i32_at(52);
  if (!count || *count < 0 || !has(e, 56, u64(*count) * 4)) {
    warn_entry(kSecPalettes, e, "colours run past the end of the file");
    return nullptr;
  }
  auto* p = make<PaletteObj>(e, kTagPalette, u64(*count) * 4);
  if (!p) return kNoMemory;
  u32* colours = after<u32>(p, sizeof *p);
  // The colours are copied, where images and strings point into the file, because the alpha may be
  // filled in below. One colour with a non-zero alpha is enough to leave them all as stored.
  std::memcpy(colours, e.entry.data + 56, size_t(*count) * 4);
  // A palette without any alpha is meant opaque.
  if (std::all_of(colours, colours + *count, [](u32 c) { return (c >> 24) == 0; }))
    for (i32 i = 0; i < *count; ++i) colours[i] |= 0xff000000u;
  p->count = *count;
  p->colours = colours;
  p->slot = 0;
  return &p->head;
}

// ---- Images ----

}  // namespace

// Reads the counter of the first screen alone and gives 0 when there is no screen or no counter.
// account_video_memory takes the difference of two such readings.
u32 free_video_memory() {
  DC* screen = screen_dc(1);
  const video::ScreenCtx* ctx = screen && screen->screen ? screen->screen.get() : nullptr;
  // The driver's counter changes on the tasks that free surfaces while a file loads.
  return ctx && ctx->free_vmem ? std::atomic_ref<u32>(const_cast<u32&>(*ctx->free_vmem)).load(std::memory_order_relaxed) : 0;
}

// `before` must be read just before the surface is made. The fall in free memory is added to the
// used total, and a rise, possible when another task frees surfaces meanwhile, is ignored instead
// of wrapping the unsigned difference. The guess is the plain pixel size: 640x480 at 32 bits adds
// 1228800 bytes. The published value is used minus guessed, so it can be negative.
void account_video_memory(u32 before, i32 width, i32 height, int bits) {
  ResState& s = res();
  const u32 after = free_video_memory();
  if (before > after) s.video_used += before - after;
  s.video_guessed += u64(std::max<i64>(i64(width) * height * bits / 8, 0));
  // A viewer reads the published value from another task.
  std::atomic_ref<i32>(s.video_wasted)
      .store(i32(std::clamp<i64>(i64(s.video_used) - i64(s.video_guessed), INT32_MIN, INT32_MAX)),
             std::memory_order_relaxed);
  // The variable is registered once, by address; later calls just store a new value in the same
  // field.
  if (!s.wasted_published) {
    s.wasted_published = true;
    PerfPublishVar(&s.video_wasted, "WastedVideoMem1", PERF_INT32, "%d");
  }
}

namespace {

void print_video_memory() {
  const ResState& s = res();
  base::debug_detail_printf("FreeVideoMem1=%d, Current usage %d, Guessed 2D usage %d\n", i32(free_video_memory()),
                            i32(s.video_used), i32(s.video_guessed));
}

// Settles the decoder and the size first, then decodes into a surface for each wanted screen.
// Boxes, font strips and images marked for later decoding return early with no surface. The
// palette reference needs the palettes loaded already.
ResObj* build_image(LoadContext& ctx, const ChosenEntry& e) {
  const i32 format = format_of(e);
  const u32 flags = flags_of(e);
  ByteSpan data = e.entry.from(kEntryData);
  i32 decoder;
  PictHeader pict;
  std::string error;
  switch (format) {
    case 1:
      if (!pict_parse(data, pict, error)) {
        warn_entry(kSecImages, e, error.c_str());
        return nullptr;
      }
      decoder = pict.compression == kPictStored ? kDecodeUncompressed
                : pict.compression == kPictLzw  ? kDecodeLzw
                : pict.compression == kPictRle8 ? kDecodeRle8
                : pict.compression == kPictPackb ? kDecodePackb
                                                 : 0;
      if (decoder == 0 || decoder == kDecodeRle8 || decoder == kDecodePackb) return nullptr;  // no decoder
      break;
    case 2: decoder = kDecodeBox; break;
    case 3: decoder = kDecodeJpeg; break;
    case 4: decoder = kDecodePng; break;
    default: return nullptr;
  }
  auto* img = make<ImageObj>(e, kTagImage);
  if (!img) return kNoMemory;
  img->decoder = decoder;
  img->screen_bpp = 32;
  // Points into the file's bytes instead of copying them, so the file image has to stay in memory
  // as long as the object may still be decoded.
  img->data = data.data;
  img->slot = ctx.slot;
  img->screen_selection = i32((flags >> kFlagScreenShift) & 3);
  // A box has no pixels: its data are three words, the width, the height and the colour key, and
  // no surface is made for it.
  if (decoder == kDecodeBox) {
    if (!data.has(0, 12)) {
      warn_entry(kSecImages, e, "box runs past the end of the file");
      res_free(img);
      return nullptr;
    }
    img->width = *data.i32_at(0);
    img->height = *data.i32_at(4);
    img->colour_key = *data.u32_at(8);
    return &img->head;
  }
  if (decoder == kDecodePng || decoder == kDecodeJpeg) {
    // The decoders read the length stored with the data, never past the file.
    const u32 size = u32(word(e, kEntryDataSize));
    // A stored size that runs past the file is not refused here; the span then keeps its end at
    // the end of the file.
    if (data.has(0, size)) data = data.sub(0, size);
    media::ImageHeader header;
    if (!media::image_header(decoder, {data.data, size_t(data.size)}, header)) {
      warn_entry(kSecImages, e, "not an image the decoders read");
      res_free(img);
      return nullptr;
    }
    img->width = header.width;
    img->height = header.height;
    img->colour_key = 0xff000000u;
  } else {
    img->width = i32(pict.width);
    img->height = i32(pict.height);
    img->colour_key = key_colour(pict.transparent);
    // A negative index means the picture names no palette; one that does not resolve leaves the
    // pointer null.
    if (pict.palette_index >= 0) img->palette = reinterpret_cast<PaletteObj*>(ctx.object_of(kSecPalettes, pict.palette_index));
  }
  // collect_font_strips has filled this list before the images load. These entries keep their data
  // and size but are not decoded here. The return also comes before the screen checks, so they are
  // kept whatever screen they select.
  const bool strip = std::find(ctx.font_strips.begin(), ctx.font_strips.end(), e.index) != ctx.font_strips.end();
  if ((flags & kFlagDecodeLater) || strip) return &img->head;
  const bool second = screen_dc(2) != nullptr;
  bool want1 = false, want2 = false;
  switch (img->screen_selection) {
    case 0: want1 = true; break;
    case 2: want2 = true; break;
    case 3:
      want1 = true;
      // An image for both screens still loads for the first one when there is no second.
      want2 = second;
      base::debug_detail_printf("\nLoading Image %d (for BOTH screen): %s, DeCom-on-fly = %d\n", e.index,
                                e.name.c_str(), (flags & kFlagDecodeLater) ? 1 : 0);
      break;
    default: break;
  }
  // Selection 1, and selection 2 without a second screen, have nowhere to go, so the entry is
  // dropped. No surface exists yet, so res_free is enough.
  if ((img->screen_selection == 2 && !second) || img->screen_selection == 1) {
    res_free(img);
    return nullptr;
  }
  if (want1) {
    base::debug_detail_printf("%s%s %dx%d, %d bpp\n", e.name.c_str(),
                              decoder == kDecodeLzw ? ".ZV5[LZW]" : ".ZV5[UNCMP]", img->width, img->height,
                              img->screen_bpp);
    const u32 before = free_video_memory();
    img->dc1 = _loadimageDC(decoder, data, kTargetScreen1, nullptr, flags & kFlag24Bit);
    if (!img->dc1) {
      res_free(img);
      return nullptr;
    }
    account_video_memory(before, img->width, img->height, (flags & kFlag24Bit) ? 24 : 32);
  }
  // Memory for the second screen is not accounted, since the counter read is the first screen's.
  if (want2) {
    img->dc2 = _loadimageDC(decoder, data, kTargetScreen2, nullptr, flags & kFlag24Bit);
    if (!img->dc2) {
      // The first screen's surface may exist by now, so the object goes through free_object, which
      // deletes the surfaces as well.
      free_object(kSecImages, &img->head);
      return nullptr;
    }
  }
  return &img->head;
}

// Runs after all images are in the dictionary, because an image may link to an entry that comes
// later in the file. An image that was skipped is passed over, and a link to one becomes null.
void link_images(LoadContext& ctx) {
  const SectionChoice& c = ctx.section(kSecImages);
  for (const ChosenEntry& e : c.chosen) {
    if (!(flags_of(e) & kFlagLinkValid)) continue;
    auto* img = reinterpret_cast<ImageObj*>(ctx.object_of(kSecImages, i32(e.index)));
    if (!img) continue;
    const i32 link = word(e, kEntryLink);
    if (link >= 0 && u32(link) < ctx.file.entry_count(kSecImages))
      img->linked = reinterpret_cast<ImageObj*>(ctx.object_of(kSecImages, link));
  }
}

// ---- Strings ----

ResObj* build_string(LoadContext& ctx, const ChosenEntry& e) {
  // Reaching byte 80 proves that the header words read below are really in the file. A string
  // needs its font object, so the fonts must load first, and one whose font is absent is skipped
  // without a warning.
  if (format_of(e) != 1 || !has(e, 80, 0) || word(e, 52) != kSecFonts) return nullptr;
  auto* font = reinterpret_cast<FontObj*>(ctx.object_of(kSecFonts, word(e, 56)));
  if (!font) return nullptr;
  // Two things are checked: the stored length must fit in the file, and a zero byte must occur
  // somewhere from byte 80 to the end of the file. The terminator need not fall within the stored
  // length.
  const i32 length = word(e, 76);
  // The game reads the text up to its terminator: it must lie inside the file.
  if (length <= 0 || !has(e, 80, u64(length)) || !std::memchr(e.entry.data + 80, 0, size_t(e.entry.size - 80))) {
    warn_entry(kSecStrings, e, "text runs past the end of the file");
    return nullptr;
  }
  auto* s = make<StringObj>(e, kTagString);
  if (!s) return kNoMemory;
  s->font = font;
  s->colour_a = u32(word(e, 60));
  s->colour_b = u32(word(e, 64));
  s->format = u32(word(e, 68)) & 0xff;
  s->further = u32(word(e, 72));
  s->length = length;
  s->text = reinterpret_cast<const char*>(e.entry.data + 80);
  s->slot = ctx.slot;
  return &s->head;
}

// ---- Sounds ----

ResObj* build_sound(LoadContext& ctx, const ChosenEntry& e) {
  ResState& rs = res();
  const i32 format = format_of(e);
  const u32 flags = flags_of(e);
  if (format != 1 && format != 2 && format != 4) return nullptr;
  const u32 size = u32(word(e, kEntryDataSize));
  const u8* sample = nullptr;
  if (format == 4) {
    // Set as soon as a sequence is met, before its range check, so a rejected entry sets it too.
    rs.sequencer_sounds = true;
    if (!has(e, kEntryData, size)) {
      warn_entry(kSecSounds, e, "data run past the end of the file");
      return nullptr;
    }
  } else {
    if (!(flags & kFlagSoundOffsetValid)) {
      res_panic(__LINE__, "Offset bit not set for Sound Resource\n");
      return nullptr;
    }
    // The offset counts from the start of the file, not of the entry. It is read as unsigned so
    // that a value with the top bit set does not widen to a negative one.
    const u64 at = u32(word(e, kEntryLink));
    if (!ctx.file.image.has(at, 1)) {
      warn_entry(kSecSounds, e, "sample data outside the file");
      return nullptr;
    }
    sample = ctx.file.image.data + at;
  }
  auto* s = make<SoundObj>(e, kTagSound);
  if (!s) return kNoMemory;
  s->format = format == 4 ? kSoundSequence : format == 2 ? kSoundWave : (flags & kFlagSoundAlt) ? kSoundSampleAlt : kSoundSample;
  // The upper half of the flags counts units of 10 ms: 300 there gives 3000. For a sequence the
  // field holds the size of the data in bytes instead.
  s->duration_ms = format == 4 ? i32(size) : i32((flags >> 16) * 10);
  s->data = e.entry.data + kEntryData;
  s->sample = sample;
  s->slot = ctx.slot;
  return &s->head;
}

// ---- Movies ----

ResObj* build_movie(LoadContext& ctx, const ChosenEntry& e) {
  const i32 format = format_of(e);
  if (format < 1 || format > 3) return nullptr;
  const u32 size = u32(word(e, kEntryDataSize));
  if (!has(e, kEntryData, size)) {
    warn_entry(kSecMovies, e, "data run past the end of the file");
    return nullptr;
  }
  auto* a = make<AnimObj>(e, kTagMovie);
  if (!a) return kNoMemory;
  // The entry's format number, 1 to 3, is used directly as the player's number.
  a->player = format;
  a->data = e.entry.data + kEntryData;
  a->size = i32(size);
  a->slot = ctx.slot;
  a->raw_yuv = (flags_of(e) & kFlag24Bit) ? 1 : 0;
  // Without a registered player the object is made without information.
  const int described = media::anim_movie_info(format, a->data.get(), size, a->info);
  if (described != -1 && described != 1) {
    res_free(a);
    return nullptr;
  }
  // The first two words of the information are the width and height; the area's origin stays at
  // the zeros of the fresh allocation.
  a->area[2] = a->info[0];
  a->area[3] = a->info[1];
  if (a->info[3] >= 0) {
    a->palette = reinterpret_cast<PaletteObj*>(ctx.object_of(kSecPalettes, a->info[3]));
    // The colours are borrowed from the palette object, so they last only as long as it does.
    if (a->palette) a->colours = a->palette->colours.get();
  }
  return &a->head;
}

// ---- Positions, motions, blobs ----

ResObj* build_position(LoadContext&, const ChosenEntry& e) {
  if (format_of(e) != 1) return nullptr;
  if (!has(e, kEntryData, 8)) {
    warn_entry(kSecPositions, e, "runs past the end of the file");
    return nullptr;
  }
  auto* p = make<PositionObj>(e, kTagPosition);
  if (!p) return kNoMemory;
  p->x = word(e, 48);
  p->y = word(e, 52);
  p->third = word(e, kEntryLink);
  return &p->head;
}

constexpr u32 kMotionSteps = 60;
constexpr u32 kMotionStepWords = 6;

// Copies the steps into the object and resolves their sounds at once, so the sounds must be loaded
// before the motions. Each step takes 24 bytes of the file, starting at byte 60.
ResObj* build_motion(LoadContext& ctx, const ChosenEntry& e) {
  if (format_of(e) != 1) return nullptr;
  const i32 steps = has(e, 56, 4) ? word(e, 52) : -1;
  if (steps < 0 || !has(e, kMotionSteps, u64(steps) * kMotionStepWords * 4)) {
    warn_entry(kSecMotions, e, "steps run past the end of the file");
    return nullptr;
  }
  auto* m = make<MotionObj>(e, kTagMotion, u64(steps) * sizeof(MotionStep));
  if (!m) return kNoMemory;
  auto* out = after<MotionStep>(m, sizeof *m);
  for (i32 i = 0; i < steps; ++i) {
    const u64 at = kMotionSteps + u64(i) * kMotionStepWords * 4;
    i32 a = word(e, at), b = word(e, at + 4);
    MotionStep& st = out[i];
    // The file's first two words change places: the second goes in first.
    st = {b, a, word(e, at + 8), word(e, at + 12), word(e, at + 16), word(e, at + 20), {}};
    // The sign bit of this word marks a step with a sound and is taken off the value, so
    // 0x80000010 becomes 16. The step's `e` then holds the section kind in its upper half and the
    // entry index in its lower half; a kind other than sounds leaves the pointer null.
    if (b < 0) {
      st.b = b & 0x7fffffff;
      if ((u32(st.e) >> 16) == kSecSounds)
        st.sound = reinterpret_cast<SoundObj*>(ctx.object_of(kSecSounds, st.e & 0xffff));
    }
  }
  m->word56 = word(e, 56);
  m->step_count = steps;
  m->steps = out;
  m->slot = ctx.slot;
  return &m->head;
}

ResObj* build_blob(LoadContext&, const ChosenEntry& e) {
  if (format_of(e) != 1) return nullptr;
  const u32 size = u32(word(e, kEntryDataSize));
  if (!has(e, kEntryData, size) || size > 0x7fffffff) {
    warn_entry(kSecBlobs, e, "data run past the end of the file");
    return nullptr;
  }
  auto* b = make<BlobObj>(e, kTagBlob);
  if (!b) return kNoMemory;
  // Done before load_kind adds the object, so the dictionary key is the changed name: "A!B" is
  // found as "A.B".
  for (char* c = b->head.name; *c; ++c)
    if (*c == '!') *c = '.';
  b->size = i32(size);
  b->data = e.entry.data + kEntryData;
  return &b->head;
}

// ---- Sprites, reels and scenes: frames referring to other entries ----

constexpr u32 kFrameWords = 9;

// Mirrors nine consecutive words of the file. frame_at fills it by stepping from `kind`, so the
// order of the members, their type and kFrameWords must stay in step.
struct FileFrame {
  i32 kind, index, motion, w3, priority, w5, w6, x, y;
};
FileFrame frame_at(const ChosenEntry& e, u64 at) {
  FileFrame f;
  i32* w = &f.kind;
  for (u32 k = 0; k < kFrameWords; ++k) w[k] = word(e, at + k * 4);
  return f;
}

constexpr u32 kSpriteFrames = 64;

// Only reserves the frames, which stay zeroed until resolve_sprites fills them once the whole kind
// is in the dictionary.
ResObj* build_sprite(LoadContext& ctx, const ChosenEntry& e) {
  const i32 format = format_of(e);
  if (format != 1 && format != 2) return nullptr;
  const i32 frames = has(e, 64, 0) ? word(e, 52) : -1;
  if (frames < 0 || !has(e, kSpriteFrames, u64(frames) * kFrameWords * 4)) {
    warn_entry(kSecSprites, e, "frames run past the end of the file");
    return nullptr;
  }
  auto* sp = make<SpriteObj>(e, kTagSprite, u64(frames) * sizeof(SpriteFrame));
  if (!sp) return kNoMemory;
  sp->kind = format;
  sp->word56 = word(e, 56);
  sp->base_priority = word(e, 60);
  sp->frame_count = frames;
  sp->frames = after<SpriteFrame>(sp, sizeof *sp);
  sp->slot = ctx.slot;
  return &sp->head;
}

// Calls `each(frame, file frame)` for every frame of every sprite of the slot, with the object's
// frame and the entry's words it comes from; stops at the first call that answers false and
// answers false then.
template <class Each>
bool for_each_frame(LoadContext& ctx, Each each) {
  for (const ChosenEntry& e : ctx.section(kSecSprites).chosen) {
    auto* sp = reinterpret_cast<SpriteObj*>(ctx.object_of(kSecSprites, i32(e.index)));
    if (!sp) continue;
    SpriteFrame* frames = records_of(sp->frames, sp->frame_count);
    for (i32 i = 0; i < sp->frame_count; ++i)
      if (!each(frames[i], frame_at(e, kSpriteFrames + u64(i) * kFrameWords * 4))) return false;
  }
  return true;
}

// Resolves every sprite's frames; false when one refers to an object that does not exist. The
// frames' motions load after the sprites: resolve_sprite_motions gives them theirs.
bool resolve_sprites(LoadContext& ctx) {
  // One frame without its object fails the pass, and run_loaders then unloads all sprites of the
  // slot. The motion is left null here.
  return for_each_frame(ctx, [&](SpriteFrame& frame, const FileFrame& f) {
    ResObj* o = ctx.object_of(f.kind, f.index);
    if (!o) return false;
    frame = {lookup_of_section(f.kind), o, f.x, f.y, f.w3, priority_of(u32(f.priority)), u32(f.w5), u32(f.w6),
             nullptr, zoom_of(u32(f.priority))};
    return true;
  });
}

// Unlike a missing object, a motion that does not resolve is no failure: the frame just keeps a
// null pointer.
void resolve_sprite_motions(LoadContext& ctx) {
  for_each_frame(ctx, [&](SpriteFrame& frame, const FileFrame& f) {
    frame.motion = reinterpret_cast<MotionObj*>(ctx.object_of(kSecMotions, f.motion));
    return true;
  });
}

constexpr u32 kReelStrips = 72;
// A strip takes 20 bytes in the file; resolve_reels uses the first four words, and the fifth is
// skipped by the stride.
constexpr u32 kStripWords = 5;

ResObj* build_reel(LoadContext& ctx, const ChosenEntry& e) {
  const i32 strips = has(e, 72, 0) ? word(e, 52) : -1;
  if (strips < 0 || !has(e, kReelStrips, u64(strips) * kStripWords * 4)) {
    warn_entry(kSecReels, e, "strips run past the end of the file");
    return nullptr;
  }
  auto* r = make<ReelObj>(e, kTagReel, u64(strips) * sizeof(ReelStrip));
  if (!r) return kNoMemory;
  r->word56 = word(e, 56);
  r->word60 = word(e, 60);
  r->word64 = word(e, 64);
  r->strip_count = strips;
  r->strips = after<ReelStrip>(r, sizeof *r);
  r->slot = ctx.slot;
  return &r->head;
}

// Runs once the reels are in the dictionary. The first strip without an object ends the pass for
// all remaining reels, but the kind is not unloaded as sprites and scenes are.
void resolve_reels(LoadContext& ctx) {
  for (const ChosenEntry& e : ctx.section(kSecReels).chosen) {
    auto* r = reinterpret_cast<ReelObj*>(ctx.object_of(kSecReels, i32(e.index)));
    if (!r) continue;
    r->motion = reinterpret_cast<MotionObj*>(ctx.object_of(kSecMotions, word(e, 68)));
    ReelStrip* strips = records_of(r->strips, r->strip_count);
    for (i32 i = 0; i < r->strip_count; ++i) {
      const u64 at = kReelStrips + u64(i) * kStripWords * 4;
      const i32 kind = word(e, at);
      ResObj* o = ctx.object_of(kind, word(e, at + 4));
      if (!o) {
        res_panic(__LINE__, "Invalid reel entry!\n");
        return;
      }
      strips[i] = {lookup_of_section(kind), o, word(e, at + 8), word(e, at + 12)};
    }
  }
}

constexpr u32 kSceneItems = 64;
constexpr i32 kBoxStart = 1000000;

ResObj* build_scene(LoadContext& ctx, const ChosenEntry& e) {
  if (format_of(e) != 1) return nullptr;
  const i32 items = has(e, 64, 0) ? word(e, 52) : -1;
  if (items < 0 || !has(e, kSceneItems, u64(items) * kFrameWords * 4)) {
    warn_entry(kSecScenes, e, "items run past the end of the file");
    return nullptr;
  }
  auto* sc = make<SceneObj>(e, kTagScene, u64(items) * sizeof(SceneItem));
  if (!sc) return kNoMemory;
  // The left and top edges start high so that the first sized item lowers them; the right and
  // bottom edges start at the allocation's zeros. A scene without sized items keeps 1000000,
  // 1000000, 0, 0.
  sc->box[0] = sc->box[1] = kBoxStart;
  sc->word56 = word(e, 56);
  sc->base_priority = word(e, 60);
  sc->item_count = items;
  sc->items = after<SceneItem>(sc, sizeof *sc);
  sc->slot = ctx.slot;
  // rfind with position 0 matches at the start of the name alone, so this tests for a prefix.
  if (e.name.rfind("SCN_HLP_", 0) == 0 || e.name.rfind("SCN_HELP_CONTENTS_", 0) == 0) ++res().help_scenes;
  return &sc->head;
}

// Fills the items from the file, makes the box images and grows the scene's bounds. Every scene is
// in the dictionary by now, so a link may point forwards. False makes run_loaders unload all
// scenes of the slot.
bool resolve_scenes(LoadContext& ctx) {
  for (const ChosenEntry& e : ctx.section(kSecScenes).chosen) {
    auto* sc = reinterpret_cast<SceneObj*>(ctx.object_of(kSecScenes, i32(e.index)));
    if (!sc) continue;
    if (flags_of(e) & kFlagLinkValid) sc->linked = reinterpret_cast<SceneObj*>(ctx.object_of(kSecScenes, word(e, kEntryLink)));
    SceneItem* items = records_of(sc->items, sc->item_count);
    for (i32 i = 0; i < sc->item_count; ++i) {
      FileFrame f = frame_at(e, kSceneItems + u64(i) * kFrameWords * 4);
      SceneItem& it = items[i];
      if ((u32(f.w5) & kSceneBoxItem) == kSceneBoxItem) {
        auto* box = static_cast<ImageObj*>(res_alloc(sizeof(ImageObj)));
        if (!box) return false;
        box->head.tag = kTagImage;
        std::snprintf(box->head.name, sizeof box->head.name, "BOX");
        box->decoder = kDecodeBox;
        // A box item has no entry to refer to; its priority word carries the size instead.
        // 0x00640140 is 320 wide (0x140) and 100 high (0x64).
        box->width = i32(u32(f.priority) & 0xffff);
        box->height = i32(u32(f.priority) >> 16);
        box->screen_bpp = 32;
        box->slot = ctx.slot;
        it = {lookup_of_section(kSecImages), &box->head, f.x, f.y, f.w3, f.priority, nullptr, u32(f.w5), u32(f.w6), 10000};
        // Set as soon as the box is stored in its item, so that a failure further on still lets
        // free_object release it. The box is in no dictionary, and nothing else would free it.
        sc->owns_boxes = 1;
        continue;
      }
      ResObj* o = ctx.object_of(f.kind, f.index);
      if (!o) return false;
      it = {lookup_of_section(f.kind), o, f.x, f.y, f.w3, priority_of(u32(f.priority)),
            reinterpret_cast<MotionObj*>(ctx.object_of(kSecMotions, f.motion)), u32(f.w5), u32(f.w6), zoom_of(u32(f.priority))};
      // -1 means an item without a known size, which does not widen the bounds; images and movies
      // have one. An item at 100,50 sized 200x80 alone gives the box 100, 50, 300, 130.
      i32 w = -1, h = -1;
      if (o->tag == kTagImage) {
        w = reinterpret_cast<ImageObj*>(o)->width;
        h = reinterpret_cast<ImageObj*>(o)->height;
      } else if (o->tag == kTagMovie) {
        w = reinterpret_cast<AnimObj*>(o)->info[0];
        h = reinterpret_cast<AnimObj*>(o)->info[1];
      }
      if (w >= 0) {
        sc->box[0] = std::min(sc->box[0], f.x);
        sc->box[1] = std::min(sc->box[1], f.y);
        // The sum is taken in 64 bits because position and size both come from outside and could
        // overflow an i32.
        sc->box[2] = std::max(sc->box[2], i32(i64(f.x) + w));
        sc->box[3] = std::max(sc->box[3], i32(i64(f.y) + h));
      }
    }
  }
  return true;
}

}  // namespace

// Releases one object and what it owns: an image's surfaces, a scene's boxes. Fonts are handed
// over whole to free_font, hence the return that skips the common release below.
void free_object(int kind, ResObj* o) {
  if (!o) return;
  switch (kind) {
    case kSecImages: image_delete_dcs(reinterpret_cast<ImageObj*>(o)); break;
    case kSecFonts: free_font(reinterpret_cast<FontObj*>(o)); return;
    case kSecScenes: {
      auto* sc = reinterpret_cast<SceneObj*>(o);
      if (sc->owns_boxes) {
        SceneItem* items = records_of(sc->items, sc->item_count);
        // Only the boxes are the scene's own: any other item may be an object of this file freed
        // before the scene, so its pointer is not even looked at.
        for (i32 i = 0; i < sc->item_count; ++i) {
          // Items that were not resolved before a failure still have a zero mode, so they are
          // passed over too.
          if ((items[i].mode & kSceneBoxItem) != kSceneBoxItem) continue;
          if (ResObj* box = items[i].object.get()) res_free(box);
        }
      }
      break;
    }
    default: break;
  }
  o->tag = 0;
  res_free(o);
}

// The dictionary leaves the slot before its objects are freed, so a lookup through the slot cannot
// meet a half-freed one. Pointers that objects of other kinds hold to these are not cleared.
void unload_kind(Slot& slot, int kind) {
  NameDict* d = slot.get(kind);
  if (!d) return;
  slot.set(kind, nullptr);
  free_dict_objects(d, kind);
  dict_free(d);
}

// The order carries the dependencies: palettes before images and movies, font strips before
// images, fonts before strings, sounds before motions, and reels and scenes last because their
// items refer to the other kinds. Moving a step ahead of what it refers to makes object_of answer
// null. A kind that fails does not stop the ones after it.
void run_loaders(LoadContext& ctx) {
  Slot& slot = res().slots[size_t(ctx.slot)];
  load_kind(ctx, kSecPalettes, build_palette, "No memory for palette entry\n");
  collect_font_strips(ctx);
  base::debug_detail_printf("Entering LoadImageResources\n");
  print_video_memory();
  load_kind(ctx, kSecImages, build_image);
  base::debug_detail_printf("Exiting LoadImageResources\n");
  print_video_memory();
  if (slot.get(kSecImages)) link_images(ctx);
  base::debug_detail_printf("Entering LoadFontResources\n");
  print_video_memory();
  load_kind(ctx, kSecFonts, build_font);
  base::debug_detail_printf("Exiting LoadFontResources\n");
  print_video_memory();
  load_kind(ctx, kSecStrings, build_string, "No memory for String Resource\n");
  load_kind(ctx, kSecSounds, build_sound);
  load_kind(ctx, kSecMovies, build_movie);
  if (load_kind(ctx, kSecSprites, build_sprite, "No memory for Sprite entry list\n", "Duplicate names in sprite list\n") &&
      !resolve_sprites(ctx)) {
    res_panic(__LINE__, "Invalid sprite entry!\n");
    unload_kind(slot, kSecSprites);
  }
  load_kind(ctx, kSecPositions, build_position, "No memory for position entry\n");
  load_kind(ctx, kSecMotions, build_motion, "No memory for Motion entry list\n");
  // Tests the slot rather than the earlier result, since the sprites may have been unloaded after
  // a failed resolve.
  if (slot.get(kSecSprites)) resolve_sprite_motions(ctx);
  load_kind(ctx, kSecBlobs, build_blob, "No memory for the blob entry\n");
  if (load_kind(ctx, kSecReels, build_reel, "No memory for Reel entry list\n")) resolve_reels(ctx);
  if (load_kind(ctx, kSecScenes, build_scene, "No memory for Scene entry list\n") && !resolve_scenes(ctx)) {
    res_panic(__LINE__, "Invalid scene entry!\n");
    unload_kind(slot, kSecScenes);
  }
}

}  // namespace ovx
