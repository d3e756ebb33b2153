// The resource objects built from the entries of a loaded OVX file. The game holds them as handles
// and may read their fields, so they live in guest memory and have fixed layouts. Bulk data (text,
// samples, movies, blobs, PICT blocks) stays in the file image and is pointed at.
#pragma once

#include <cstddef>

#include "base/guest_memory.h"
#include "base/types.h"
#include "ovx/res/ovx_file.h"
#include "ovx/res/pixels.h"

namespace ovx {

constexpr u32 kTagImage = fourcc("Img}");
constexpr u32 kTagScene = fourcc("Scn}");
constexpr u32 kTagPosition = fourcc("Pos}");
constexpr u32 kTagFont = fourcc("Fnt}");
constexpr u32 kTagString = fourcc("Str}");
constexpr u32 kTagVersion = fourcc("Ver}");
constexpr u32 kTagMovie = fourcc("Ani}");
constexpr u32 kTagMotion = fourcc("Mot}");
constexpr u32 kTagSound = fourcc("Snd}");
constexpr u32 kTagPalette = fourcc("Pal}");
constexpr u32 kTagSprite = fourcc("Spr}");
constexpr u32 kTagBlob = fourcc("Blb}");
constexpr u32 kTagReel = fourcc("Ree}");
constexpr u32 kTagConstructed = fourcc("CSR}");

constexpr u32 kObjectNameSize = 32;

struct ResObj {
  u32 tag;
  char name[kObjectNameSize];
};
static_assert(sizeof(ResObj) == 36);

struct PaletteObj {
  ResObj head;
  i32 count;
  guest::GuestPtr<u32> colours;  // 0xAARRGGBB, stored after the object
  i32 slot;
};
static_assert(sizeof(PaletteObj) == 48);

// Decoder kinds of images.
enum ImageDecoder : i32 {
  kDecodeUncompressed = 1, kDecodeLzw = 2, kDecodePng = 3, kDecodeJpeg = 4, kDecodeRle8 = 5, kDecodePackb = 8,
  kDecodeBox = 9,
};

struct ImageObj {
  ResObj head;
  i32 decoder;
  i32 width;
  i32 height;
  i32 screen_bpp;
  guest::GuestPtr<PaletteObj> palette;
  guest::GuestPtr<const u8> data;  // the entry's kind data
  guest::GuestPtr<DC> dc1;
  u32 colour_key;  // a box image keeps its colour here
  guest::GuestPtr<ImageObj> linked;
  // Items showing DCs the display manager made on first use (0 after loading: DCs made by the load
  // are kept by the image, never deleted by the display manager).
  u32 use_count;
  guest::GuestPtr<DC> dc2;
  i32 screen_selection;
  i32 slot;
};
static_assert(sizeof(ImageObj) == 88);
static_assert(offsetof(ImageObj, dc1) == 60 && offsetof(ImageObj, slot) == 84);

struct GlyphRect {
  i16 x, y, width, height;
};
static_assert(sizeof(GlyphRect) == 8);

// A kerning list as stored: a count, then {next character, adjustment} pairs.
struct KernPair {
  i16 next;
  i16 adjust;
};
struct KernList {
  i32 count;
  KernPair pairs[1];
};

// Font flags.
constexpr u32 kFontProportional = 0x1;
constexpr u32 kFontColour = 0x2;
constexpr u32 kFontKerning = 0x4;
constexpr u32 kFontAlpha = 0x8;

struct FontObj {
  ResObj head;
  u32 flags;
  guest::GuestPtr<DC> glyphs1;  // colour glyphs: a DC compatible with screen 1; plain: a 1-bit mask
  u32 colour_key;
  i32 spacing;
  i32 first;
  i32 count;
  i32 fixed_width;
  guest::GuestPtr<GlyphRect> glyph;
  guest::GuestPtr<guest::GuestPtr<KernList>> kerning;
  guest::GuestPtr<DC> glyphs2;
  i32 height;
  guest::GuestPtr<video::DriverFont> device_font1;
  guest::GuestPtr<video::DriverFont> device_font2;
  i32 slot;
};
static_assert(sizeof(FontObj) == 92);

struct StringObj {
  ResObj head;
  guest::GuestPtr<FontObj> font;
  u32 colour_a;
  u32 colour_b;
  u32 format;
  u32 further;
  i32 length;
  guest::GuestPtr<const char> text;
  i32 slot;
};
static_assert(sizeof(StringObj) == 68);

// Sample format codes.
enum SoundFormat : i32 { kSoundSample = 1, kSoundWave = 2, kSoundSampleAlt = 3, kSoundSequence = 4 };

struct SoundObj {
  ResObj head;
  i32 format;
  i32 duration_ms;
  guest::GuestPtr<const u8> data;
  guest::GuestPtr<const u8> sample;
  i32 slot;
};
static_assert(sizeof(SoundObj) == 56);

constexpr int kMovieInfoWords = 7;
constexpr u32 kFlicPaletteBytes = 256 * 4;  // a .z5p palette file
struct AnimObj {
  ResObj head;
  i32 player;
  guest::GuestPtr<const u8> data;
  i32 size;
  i32 info[kMovieInfoWords];
  i32 area[4];
  guest::GuestPtr<PaletteObj> palette;
  guest::GuestPtr<const u32> colours;
  i32 slot;
  i32 raw_yuv;
};
static_assert(sizeof(AnimObj) == 108);

struct PositionObj {
  ResObj head;
  i32 x, y, third;
};
static_assert(sizeof(PositionObj) == 48);

struct MotionStep {
  i32 b, a, c, d, e, f;
  guest::GuestPtr<SoundObj> sound;
};
static_assert(sizeof(MotionStep) == 28);

struct MotionObj {
  ResObj head;
  i32 word56;
  i32 step_count;
  guest::GuestPtr<MotionStep> steps;
  i32 slot;
};
static_assert(sizeof(MotionObj) == 52);

// Sprite frames and scene-object items carry the file's word 3 as the priority and the low half of
// its word 4 as the repeat count (a sprite's image frames: the duration in ms), 0xffff standing
// for -1; the word's high half is the zoom. `_setsceneentry` packs its repeat_zoom argument the
// same way into the same words.
struct SpriteFrame {
  i32 type;
  guest::GuestPtr<ResObj> object;
  i32 x, y;
  i32 priority;
  i32 repeat;  // repeat count; the duration in ms of an image frame
  u32 mode;    // display-manager mode word (image frames, children of a sequence); sounds: exclusive
  u32 blend;   // blend word; sounds: volume percent
  guest::GuestPtr<MotionObj> motion;
  i32 zoom;
};
static_assert(sizeof(SpriteFrame) == 40);

struct SpriteObj {
  ResObj head;
  i32 kind;
  i32 word56;
  i32 base_priority;
  i32 frame_count;
  guest::GuestPtr<SpriteFrame> frames;
  i32 slot;
};
static_assert(sizeof(SpriteObj) == 60);

struct SceneItem {
  i32 type;
  guest::GuestPtr<ResObj> object;
  i32 x, y;
  i32 priority;
  i32 repeat;  // a box item: width (low 16 bits) and height (high 16 bits)
  guest::GuestPtr<MotionObj> motion;
  u32 mode;    // display-manager mode word; a sound: exclusive
  u32 blend;   // blend word; a sound: volume percent
  i32 zoom;
};
static_assert(sizeof(SceneItem) == 40);
constexpr u32 kSceneBoxItem = 0xc0000000;

struct SceneObj {
  ResObj head;
  i32 box[4];  // min x, min y, max x, max y
  i32 word56;
  i32 base_priority;
  i32 item_count;
  guest::GuestPtr<SceneItem> items;
  guest::GuestPtr<SceneObj> linked;
  i32 owns_boxes;
  i32 slot;
};
static_assert(sizeof(SceneObj) == 80);

struct ReelStrip {
  i32 type;
  guest::GuestPtr<ResObj> object;
  i32 dx, dy;
};
static_assert(sizeof(ReelStrip) == 16);

struct ReelObj {
  ResObj head;
  guest::GuestPtr<MotionObj> motion;
  i32 word56, word60, word64;
  i32 strip_count;
  guest::GuestPtr<ReelStrip> strips;
  i32 slot;
};
static_assert(sizeof(ReelObj) == 64);

struct BlobObj {
  ResObj head;
  i32 size;
  guest::GuestPtr<const u8> data;
};
static_assert(sizeof(BlobObj) == 44);

struct VersRecord {
  u32 code;
  char text[32];
};
static_assert(sizeof(VersRecord) == 36);
constexpr u32 kVersCurrencyByte = 24;
constexpr u32 kVersMinorByte = 25;
constexpr u32 kVersPointByte = 26;
constexpr u32 kVersDefaultMark = 31;

struct VersionObj {
  ResObj head;
  char strings[3][32];
  u32 default_language;
  u32 default_market;
  u32 kept;
  i32 languages;
  i32 markets;
  VersRecord records[1];  // markets, then languages
};
static_assert(offsetof(VersionObj, records) == 152);

// Lookup types the game passes to _getobjecthandle, and the section kind each reaches.
constexpr int kLookupTypes = 13;
constexpr int kLookupVersion = 10;
constexpr int kLookupFont = 3;
int section_of_lookup(int type);  // 0 for a type outside 1..13
int lookup_of_section(int kind);  // 0 for a kind without objects

// The `count` records an object keeps after itself (scene items, sprite frames, reel strips); null
// when it keeps none (there is then no block to look at, and the address may lie past the object's
// end). A block outside guest memory throws guest::GuestFault.
template <class T>
T* records_of(guest::GuestPtr<T> first, i32 count) {
  return count > 0 ? guest::host_as<T>(first.address, u32(count)) : nullptr;
}

}  // namespace ovx
