// OVX resource files: the file image, its sections and entries, and the choice of one entry among
// the market and language variants that share a name. A file image is outside input: every offset
// and count is checked against the image (in 64-bit arithmetic) before anything is read through it.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace ovx {

constexpr char kOvxMagic[] = "ZV5MF";
constexpr u32 kOvxMagicLength = 5;
constexpr u32 kHeaderLengthField = 8;
constexpr u32 kHeaderSectionCount = 96;
constexpr u32 kHeaderSectionTable = 100;
constexpr u32 kSectionEntryTable = 8;
constexpr u32 kMaxSectionKind = 20;   // kinds 1..20 are accepted
constexpr u32 kMaxAskedKind = 19;     // kinds 1..19 may be asked for

// Entry layout.
constexpr u32 kEntryFormat = 0;
constexpr u32 kEntryName = 4;
constexpr u32 kEntryNameSize = 32;
constexpr u32 kEntryDataSize = 36;
constexpr u32 kEntryFlags = 40;
constexpr u32 kEntryLink = 44;
constexpr u32 kEntryData = 48;

// Entry flags.
constexpr u32 kFlagLinkValid = 0x2;
constexpr u32 kFlagSoundOffsetValid = 0x4;
constexpr u32 kFlagSoundAlt = 0x8;
constexpr u32 kFlagDecodeLater = 0x10;
constexpr u32 kFlagScreenShift = 5;
constexpr u32 kFlag24Bit = 0x80;

enum SectionKind : int {
  kSecImages = 1, kSecScenes = 2, kSecPositions = 3, kSecFonts = 4, kSecStrings = 5, kSecVersion = 6,
  kSecMovies = 7, kSecMotions = 8, kSecSounds = 9, kSecPalettes = 10, kSecSprites = 11, kSecBlobs = 12,
  kSecReels = 13,
};
constexpr int kSectionKinds = 13;

// Four characters as a 32-bit word, first character in the lowest byte.
constexpr u32 fourcc(const char (&s)[5]) {
  return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24;
}

// A bounded run of bytes; every read is checked against it.
struct ByteSpan {
  const u8* data = nullptr;
  u64 size = 0;

  bool has(u64 offset, u64 length) const { return offset <= size && length <= size - offset; }
  std::optional<u32> u32_at(u64 offset) const {
    if (!has(offset, 4)) return std::nullopt;
    u32 v;
    std::memcpy(&v, data + offset, 4);
    return v;
  }
  std::optional<i32> i32_at(u64 offset) const {
    auto v = u32_at(offset);
    return v ? std::optional<i32>(i32(*v)) : std::nullopt;
  }
  // The rest from `offset` (empty when outside).
  ByteSpan from(u64 offset) const { return offset <= size ? ByteSpan{data + offset, size - offset} : ByteSpan{}; }
  ByteSpan sub(u64 offset, u64 length) const { return has(offset, length) ? ByteSpan{data + offset, length} : ByteSpan{}; }
};

// An opened file image with its section table.
struct OvxFile {
  ByteSpan image;
  std::array<u64, kMaxSectionKind + 1> section{};  // offset of each kind's section, 0 = none
  std::array<u32, kMaxSectionKind + 1> entries{};  // entry count of each kind's section

  bool has_section(int kind) const { return kind >= 1 && kind <= int(kMaxAskedKind) && section[size_t(kind)] != 0; }
  u32 entry_count(int kind) const { return has_section(kind) ? entries[size_t(kind)] : 0; }
  // The entry (from its first byte to the image end), or nullopt when the index has no entry.
  std::optional<ByteSpan> entry(int kind, u32 index) const;
};

// Opens the image at `start`, of which at most `available` bytes can be read. The header's length
// must fit in them. Sections whose entry table runs past the image are dropped with a warning.
bool ovx_open(const u8* start, u64 available, OvxFile& file, std::string& error);

// Upper-cases a..z only.
inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A market or language code from four bytes: "#" or "@" and three characters upper-cased, first
// character in the lowest byte; -1 (as u32) when the first byte is neither.
u32 strtocode(u32 value);
constexpr u32 kNoCode = 0xffffffffu;

// Name weight of an entry name (at most 32 bytes, NUL-terminated within them) for the selected
// market and language codes; `stripped` receives the name after its prefixes. Weight 0 for names
// that are empty, unterminated, or whose prefixes run past the name.
int name_weight(const char* name32, u32 market, u32 language, std::string& stripped);

// One chosen entry of a section.
struct ChosenEntry {
  u32 index = 0;
  ByteSpan entry;
  std::string name;  // the stripped name upper-cased
};

// The entries of one section after the choice among variants; `names` holds, for every entry
// index with a weight above 0, its stripped upper-cased name (the name references resolve by).
struct SectionChoice {
  std::vector<ChosenEntry> chosen;
  std::vector<std::string> names;
};
SectionChoice choose_entries(const OvxFile& file, int kind, u32 market, u32 language);

}  // namespace ovx
